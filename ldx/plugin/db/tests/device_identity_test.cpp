// Serials to device ids: model codes, the product lookup, registration and
// the lookup of lists of serials.
#include <thread>

#include "ldx/core/format.h"
#include "ldx/plugin/db/device_id.h"
#include "ldx/plugin/db/model_code.h"
#include "ldx/plugin/db/product.h"
#include "ldx/plugin/db/serial_text.h"
#include "ldx/plugin/db/tests/db_test_support.h"

namespace dbtest {
namespace {

using namespace ldx::Database;

// Destination 3 holds the one product of these tests, for every key.
constexpr uint32_t kDest = 3;

// Puts the destination in the top four bits, the model type code from bit 17, the flag at bit 16
// and the low 16 bits below it; Serial(63, 0, 5) is 3<<28 | 63<<17 | 5 = 0x307E0005.
uint32_t Serial(uint32_t modelTypeCode, uint32_t bit16, uint32_t low = 0x1234,
                uint32_t dest = kDest) {
  return dest << 28 | modelTypeCode << 17 | bit16 << 16 | low;
}

class DeviceIdentityTest : public DbTest {
 protected:
  // Leaves one product, model 500 of destination 3 with keys 0 to 255, so a lookup either finds
  // this row or, for another destination, finds none.
  void SetUp() override {
    DbTest::SetUp();
    Sql("DELETE FROM m_product");
    Sql("INSERT INTO m_product(model_code, dest_code, name, key_from, key_to, created_at, "
        "updated_at)"
        " VALUES (500, 3, 'Alpha', 0, 255, 0, 0)");
  }
  // The code is the one a thrown Exception carries as its code, as in "Exception 506501/6141".
  Arg A(int32_t code = 506501) { return Arg{db(), nullptr, code}; }
  int64_t Devices() { return Int("SELECT count(*) FROM t_device"); }
};

// With bit 16 set, codes 63, 81, 97 and 99 become 276, 257, 258 and 259; every other code, and
// every code with bit 16 clear, stays as it is.
TEST(ModelCodeFromSerialTest, BitSixteenRemapsFourCodes) {
  const struct {
    uint32_t code, bit16, expected;
  } cases[] = {{63, 1, 276}, {81, 1, 257}, {97, 1, 258},   {99, 1, 259}, {63, 0, 63},
               {81, 0, 81},  {98, 1, 98},  {0x7F, 0, 127}, {0, 1, 0}};
  for (const auto& c : cases) {
    // The low 16 bits and the destination are all ones, so the expected values show that no other
    // bit leaks into the model code.
    EXPECT_EQ(korvex::ModelCodeFromSerial(Serial(c.code, c.bit16, 0xFFFF, 0xF)), c.expected)
        << c.code << " bit16 " << c.bit16;
  }
}

// The whole-text form refuses what the lenient form reads up to.
TEST(SerialFromHexTest, WholeTextRefusesWhatTheLenientFormStopsAt) {
  // The whole form gives no value unless every character is a hex digit; the lenient form reads
  // the leading digits, 0 when there are none, so "12G4" gives 0x12.
  const struct {
    std::u16string text;
    std::optional<uint32_t> whole, lenient;
  } cases[] = {
      {u"5214ab12", 0x5214AB12u, 0x5214AB12u},
      {u"00A00001", 0x00A00001u, 0x00A00001u},
      {u"", std::nullopt, 0u},
      {u"12G4", std::nullopt, 0x12u},
      {u"x1", std::nullopt, 0u},
      {u"123456789", 0xFFFFFFFFu, 0xFFFFFFFFu},  // saturates beyond 32 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SerialFromHex(c.text, true), c.whole) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(SerialFromHex(c.text, false), c.lenient)
        << std::string(c.text.begin(), c.text.end());
  }
}

// Each case gives either "type/is_logger" of the registered row or the thrown exception;
// unsupported codes throw code 6145 with sub-code 0, not the caller's code.
TEST_F(DeviceIdentityTest, RegistrationDerivesTheDeviceKindFromTheModelTypeCode) {
  const struct {
    uint32_t code, bit16;
    const char* expected;  // "type/is_logger" or the failure
  } cases[] = {
      {9, 0, "0/1"},
      {14, 0, "0/1"},
      {26, 0, "0/1"},
      {31, 0, "0/1"},
      {22, 0, "2/1"},
      {24, 0, "2/1"},
      {44, 0, "1/0"},
      {63, 0, "1/1"},
      {63, 1, "1/1"},
      {66, 0, "1/1"},
      {92, 0, "1/1"},
      {96, 0, "1/1"},
      {97, 1, "1/1"},
      {99, 1, "1/1"},
      {81, 1, "1/0"},
      {81, 0, "Exception 6145/0"},
      {95, 0, "Exception 6145/0"},
      {95, 1, "Exception 6145/0"},
      {15, 0, "Exception 6145/0"},
      {25, 0, "Exception 6145/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " bit16 " + std::to_string(c.bit16));
    const uint32_t serial = Serial(c.code, c.bit16);
    std::string got = Thrown([&] { DeviceID::registerDevice(A(), serial); });
    // After a registration, the model and destination codes come from the product row, not from
    // the serial's model type code, and the row is live.
    if (got == "none") {
      // The serial is stored as eight upper-case hex digits, which is what "%08X" renders.
      const std::string where = korvex::Format(" FROM t_device WHERE serial = '%08X'", serial);
      got = Text("SELECT type || '/' || is_logger" + where);
      EXPECT_EQ(Int("SELECT model_code" + where), 500) << "from the product row";
      EXPECT_EQ(Int("SELECT dest_code" + where), 3);
      EXPECT_EQ(Int("SELECT is_deleted" + where), 0);
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(DeviceIdentityTest, GetFindsOrRegisters) {
  const uint32_t serial = Serial(63, 0, 5);
  // Without registration an unknown serial gives id 0 and writes nothing.
  EXPECT_EQ(DeviceID::get(A(), serial, false), 0u);
  EXPECT_EQ(Devices(), 0);
  const uint32_t id = DeviceID::get(A(), serial, true);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(DeviceID::get(A(), serial, true), id);
  EXPECT_EQ(DeviceID::get(A(), serial, false), id);
  EXPECT_EQ(Devices(), 1);
  EXPECT_EQ(Text("SELECT serial FROM t_device"), "307E0005");

  // A row marked deleted no longer counts in the lookup.
  Sql("UPDATE t_device SET is_deleted = 1");
  EXPECT_EQ(DeviceID::get(A(), serial, false), 0u) << "a deleted device is unknown";

  // Destination 0 has no product, so registration throws the caller's code with sub-code 6141.
  EXPECT_EQ(Thrown([&] { DeviceID::get(A(), Serial(63, 0, 6, 0), true); }), "Exception 506501/6141")
      << "no product of destination 0";
  // Without a connection, get fails with sub-code 6130 and registerDevice with 6140.
  EXPECT_EQ(Thrown([&] {
              DeviceID::get(Arg{nullptr, nullptr, 7}, serial, true);
            }),
            "Exception 7/6130");
  EXPECT_EQ(Thrown([&] {
              DeviceID::registerDevice(Arg{nullptr, nullptr, 7}, serial);
            }),
            "Exception 7/6140");
}

TEST_F(DeviceIdentityTest, TwoLiveRowsOfOneSerialFailTheLookup) {
  Sql("INSERT INTO t_device(serial, model_code, dest_code, is_logger, type, created_at, updated_at)"
      " VALUES ('00000005', 1, 1, 1, 1, 0, 0), ('00000005', 1, 1, 1, 1, 0, 0)");
  // Two live rows of serial '00000005' throw sub-code 6132 instead of returning either id.
  EXPECT_EQ(Thrown([&] { DeviceID::get(A(), 5, false); }), "Exception 506501/6132");
}

// Registration runs in a write transaction: two requests that register one
// serial at the same time leave one row, and both get its id.
TEST_F(DeviceIdentityTest, ConcurrentRegistrationsOfOneSerialMakeOneRow) {
  const uint32_t serial = Serial(63, 0, 9);
  uint32_t ids[2] = {};
  std::string errors[2];
  auto request = [&](int i) {
    // Each request uses its own connection; the sleep holds its transaction open after the
    // registration so that the two overlap, and the busy time-out set by Open lets the later
    // request wait for the first commit.
    Handle own = Open();
    errors[i] = Thrown([&] {
      Transaction transaction(own.get());
      ids[i] = DeviceID::get(Arg{own.get(), nullptr, 1}, serial, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      transaction.Commit();
    });
  };
  std::thread first(request, 0), second(request, 1);
  first.join();
  second.join();
  EXPECT_EQ(errors[0], "none");
  EXPECT_EQ(errors[1], "none");
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(Devices(), 1);
}

TEST_F(DeviceIdentityTest, RegistrationBelongsToTheCallersTransaction) {
  const uint32_t serial = Serial(63, 0, 10);
  {
    // The transaction is never committed, so leaving the block rolls the registration back, as the
    // count of zero then shows.
    Transaction transaction(db());
    EXPECT_NE(DeviceID::get(A(), serial, true), 0u);
  }  // rolled back
  EXPECT_EQ(Devices(), 0);
  // Without a transaction of the caller's, the registration commits itself.
  DeviceID::get(A(), serial, true);
  Handle other = Open();
  // A second connection sees id 1, the first row of the emptied table, so the registration was
  // committed.
  EXPECT_EQ(DeviceID::get(Arg{other.get(), nullptr, 1}, serial, false), 1u);
}

TEST_F(DeviceIdentityTest, GetIDsMapsLiveSerials) {
  Sql("INSERT INTO t_device(serial, model_code, dest_code, is_logger, type, is_deleted, created_at,"
      " updated_at) VALUES ('1A2B3C4D', 1, 1, 1, 1, 0, 0, 0), ('00000001', 1, 1, 1, 1, 0, 0, 0),"
      " ('00000002', 1, 1, 1, 1, 1, 0, 0)");
  // Only live serials appear: '00000002' is deleted, 3 is unknown and the repeated 1 maps once,
  // while ids follow insert order.
  const std::map<uint32_t, uint32_t> ids = DeviceID::getIDs(A(), {0x1A2B3C4D, 1, 2, 1, 3});
  EXPECT_EQ(ids, (std::map<uint32_t, uint32_t>{{1, 2}, {0x1A2B3C4D, 1}}));
  // An empty list throws sub-code 6136, and a missing connection throws 6135.
  EXPECT_EQ(Thrown([&] { DeviceID::getIDs(A(), {}); }), "Exception 506501/6136");
  EXPECT_EQ(Thrown([&] { DeviceID::getIDs(Arg{nullptr, nullptr, 7}, {1}); }), "Exception 7/6135");
}

TEST_F(DeviceIdentityTest, ProductNamesCarryTheVariantSuffix) {
  const struct {
    int32_t variant;
    const char* name;
  } cases[] = {{0, "Alpha"},    {1, "Alpha-TC"}, {2, "Alpha-Pt"}, {3, "Alpha-V"},
               {4, "Alpha-mA"}, {5, "Alpha-P"},  {6, "Alpha-Lx"}, {7, "Alpha"}};
  // Variants 1 to 6 append their suffix to the product name; 0 and 7 give the plain name.
  for (const auto& c : cases) {
    const auto product = Product{db(), nullptr, 1, Serial(63, 0), c.variant}.get();
    ASSERT_TRUE(product);
    EXPECT_EQ(product->model_name, c.name);
    EXPECT_EQ(product->model_code, 500);
    EXPECT_EQ(product->dest_code, 3);
  }
  EXPECT_FALSE((Product{db(), nullptr, 1, Serial(63, 0, 0, 4), 0}.get()))
      << "no product of destination 4";
  EXPECT_EQ(Thrown([&] { Product{nullptr, nullptr, 9, 1, 0}.get(); }), "Exception 9/6160");
}

}  // namespace
}  // namespace dbtest
