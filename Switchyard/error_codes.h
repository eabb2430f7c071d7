// The router's codes. Load-time codes are ldx::Exception codes, returned by
// KxLodestarPluginOnAfterLoadLibrary and reported through the host's
// messenger; the loader's results are small negative numbers that become the
// sub-code of the router's load codes; the Run results are what the routing
// object's Run returns when it has no target to hand the request to.
#pragma once

#include <cstdint>

namespace Switchyard {

// KxLodestarPluginOnAfterLoadLibrary.
inline constexpr int32_t kErrorHostAlreadyKept = 5000;  // the library already holds a host
inline constexpr int32_t kErrorNullHost = 5001;         // the host given is null
// One of the router's own libraries failed to initialise; sub-code = the
// loader's result.
inline constexpr int32_t kErrorLoadFinchw = 5002;
inline constexpr int32_t kErrorLoadBrowser = 5003;
inline constexpr int32_t kErrorLoadComApi = 5004;

// Route file.
inline constexpr int32_t kErrorRouteFileNullHost = 5020;     // no host to load route libraries with
inline constexpr int32_t kErrorRouteFileOpen = 5021;         // the file exists but cannot be read
inline constexpr int32_t kErrorRouteOneField = 5031;         // the line holds no blank
inline constexpr int32_t kErrorRouteNoSecondField = 5032;    // nothing follows the first blank
inline constexpr int32_t kErrorRouteTwoFields = 5033;        // no blank after the second field
inline constexpr int32_t kErrorRouteNoThirdField = 5034;     // nothing follows that blank
inline constexpr int32_t kErrorRouteEmptyPrefix = 5035;
inline constexpr int32_t kErrorRouteEmptyTarget = 5036;
// The library file name is empty, or is not a bare file name (it holds a
// path separator or ".."): route libraries load only from the router's folder.
inline constexpr int32_t kErrorRouteBadLibraryName = 5037;
// A route library failed to initialise; sub-code = the loader's result.
inline constexpr int32_t kErrorRouteLibraryLoad = 5040;

// Routing: a key shorter than the route's prefix (cannot follow a match).
inline constexpr int32_t kErrorRewriteShortKey = 5050;

// An error outside the ldx::Exception family (such as running out of memory)
// stopped the loading.
inline constexpr int32_t kErrorUnexpected = 5099;

// Results of the routing object's Run.
inline constexpr int kRunUnknownClientType = -2;
inline constexpr int kRunNoTarget = -1;

}  // namespace Switchyard

namespace KxLodestarPlugin {

// Results of PluginDLL::Initialize other than the library's own.
inline constexpr int32_t kLoaderNullPath = -1;
inline constexpr int32_t kLoaderNullHost = -2;
inline constexpr int32_t kLoaderAlreadyLoaded = -3;
inline constexpr int32_t kLoaderCannotLoad = -4;
// The first missing export, in binding order.
inline constexpr int32_t kLoaderNoOnAfterLoadLibrary = -5;
inline constexpr int32_t kLoaderNoOnBeforeFreeLibrary = -6;
inline constexpr int32_t kLoaderNoGetName = -7;
inline constexpr int32_t kLoaderNoGetVersion = -8;
inline constexpr int32_t kLoaderNoCreateObject = -9;
inline constexpr int32_t kLoaderNoDeleteObject = -10;

}  // namespace KxLodestarPlugin
