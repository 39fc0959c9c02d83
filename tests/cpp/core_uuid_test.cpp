#include <gtest/gtest.h>

#include "core/uuid.hpp"
#include "qv_ble_core/gatt.hpp"

namespace tolvo_sdk::core {
namespace {

TEST(Uuid, FormatsGattConstants) {
    EXPECT_EQ(uuid_to_string(qv_ble_core::kHeadsetServiceUuid), "4de5a20c-0001-ae20-bf63-0242ac130002");
    EXPECT_EQ(uuid_to_string(qv_ble_core::kRxCharacteristicUuid), "4de5a20c-0003-ae20-bf63-0242ac130002");
    EXPECT_EQ(uuid_to_string(qv_ble_core::kBatteryLevelUuid), "00002a19-0000-1000-8000-00805f9b34fb");
}

TEST(Uuid, ParsesEitherCaseAndRejectsMalformed) {
    auto parsed = parse_uuid("4DE5A20C-0002-ae20-BF63-0242ac130002");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, qv_ble_core::kTxCharacteristicUuid);
    for (const char* bad : {"", "4de5a20c0002ae20bf630242ac130002", "4de5a20c-0002-ae20-bf63-0242ac13000g",
                            "4de5a20c-0002-ae20-bf63_0242ac130002", "4de5a20c-0002-ae20-bf63-0242ac1300021"})
        EXPECT_FALSE(parse_uuid(bad)) << bad;
}

}  // namespace
}  // namespace tolvo_sdk::core
