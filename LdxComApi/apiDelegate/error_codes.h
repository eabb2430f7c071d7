// Error codes of request forwarding (/api/get/, /api/post/). Argument
// errors (ldx::ApiArgumentException, reply status 400) and failures of the
// exchange (ldx::ApiErrorException with a text, status 500).
#pragma once

#include <cstdint>

namespace comapi::delegate_error {

inline constexpr int32_t kNoHeader = 201700;        // the reply target has no header string
inline constexpr int32_t kNoBody = 201701;          // the reply target has no body vector
inline constexpr int32_t kNoApiPrefix = 201710;     // the URL holds no "/api/"
inline constexpr int32_t kNoMethodEnd = 201711;     // no "/" after the method segment
inline constexpr int32_t kBadMethod = 201712;       // the method is neither GET nor POST
inline constexpr int32_t kNoSchemeEnd = 201715;     // no "/" after the scheme
inline constexpr int32_t kNoRemotePath = 201716;    // a host without a remote path
inline constexpr int32_t kHostNotAllowed = 201717;  // the host is not in LdxComApi-ForwardHosts
inline constexpr int32_t kBadScheme = 201718;       // the scheme is neither http nor https
inline constexpr int32_t kTransport = 201720;       // exchange failed (libcurl's text), or "busy"
inline constexpr int32_t kRemoteStatus = 201721;    // the remote answered other than 200
inline constexpr int32_t kBadGzip = 201722;         // the gzip body is broken
inline constexpr int32_t kTooLarge = 201723;        // the decoded reply passes kMaxReplyBytes
inline constexpr int32_t kAborted = 201724;         // cancelled, or past the run's deadline

// The largest reply body passed back, after decoding.
inline constexpr size_t kMaxReplyBytes = size_t{64} << 20;
// A reply body grows this far before room for it is held of the host's
// budget: most replies are small, and a gzip body tells its size only at
// its end.
inline constexpr size_t kUnheldReplyBytes = size_t{4} << 20;

}  // namespace comapi::delegate_error
