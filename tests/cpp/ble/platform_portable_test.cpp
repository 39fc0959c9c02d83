// The platform layer's portable behaviour over an in-memory back end.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "ble-platform/pairing.hpp"
#include "fake_backend.hpp"
#include "log_capture.hpp"

namespace ble_platform {
namespace {

using testing::FakeAdapter;
using testing::FakeDevice;
using tolvo_sdk::core::Err;
using tolvo_sdk::core::Level;

// The fixture registers this address with the fake adapter, and peripheral() looks it up.
constexpr Address kHeadset{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01};
constexpr Uuid kService{0x4d, 0xe5, 0xa2, 0x0c, 0x00, 0x01};
constexpr Uuid kData{0x4d, 0xe5, 0xa2, 0x0c, 0x00, 0x03};
// The data characteristic under kService, flagged kNotify; a test must put it in known before
// lookups of it can succeed.
const Characteristic kReadable{kData, kService, kNotify};

// The outcome of one asynchronous operation, waited for with a bound.
template <typename T>
class Awaited {
public:
    // The returned callback captures this, so the Awaited must outlive the call. A later call
    // replaces the stored outcome.
    Then<T> then() {
        return [this](Outcome<T> outcome) {
            std::lock_guard guard(mutex_);
            outcome_.emplace(std::move(outcome));
            done_.notify_all();
        };
    }
    // Waits at most bound (10 s by default). A callback that never comes yields a test error
    // instead of hanging the suite. The outcome is moved out, so only the first get sees it.
    Outcome<T> get(std::chrono::seconds bound = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, bound, [&] { return outcome_.has_value(); }))
            return Err{Error{"test: no outcome in time"}};
        return std::move(*outcome_);
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<Outcome<T>> outcome_;
};

// Members are built in declaration order. Logs are captured before anything can log, the adapter
// wraps the backend, and then the headset is added to that same backend.
struct PortableFixture : ::testing::Test {
    tolvo_sdk::testing::CaptureSink& logs = tolvo_sdk::testing::capture_logs();
    std::shared_ptr<FakeAdapter> backend = std::make_shared<FakeAdapter>();
    Adapter adapter{backend};
    std::shared_ptr<FakeDevice> device = backend->add_device(kHeadset);

    FakeDevice& headset() { return *device; }
    // A failed lookup is recorded as a test failure and returns nullptr, so callers that
    // dereference it need the lookup to succeed.
    std::shared_ptr<Peripheral> peripheral() {
        Awaited<std::shared_ptr<Peripheral>> found;
        adapter.peripheral(kHeadset, found.then());
        auto outcome = found.get();
        EXPECT_TRUE(outcome.ok());
        return outcome.ok() ? *outcome : nullptr;
    }
    // Waits for the final outcome of one read, including any pairing and retry the platform
    // performs in between.
    Outcome<Bytes> read(Peripheral& p) {
        Awaited<Bytes> value;
        p.read(kReadable, value.then());
        return value.get();
    }
};

struct PairingCase {
    std::optional<std::uint8_t> att_code;
    const char* text;
    bool pairing;
};

class PairingErrorTest : public ::testing::TestWithParam<PairingCase> {};

TEST_P(PairingErrorTest, RecognisedByCodeOrWords) {
    // Classification uses both the text and the optional code. When a code is present it decides;
    // otherwise the words decide.
    EXPECT_EQ(is_pairing_error(Error{GetParam().text, GetParam().att_code}), GetParam().pairing);
}

INSTANTIATE_TEST_SUITE_P(Codes, PairingErrorTest,
                         ::testing::Values(PairingCase{0x05, "Operation failed with ATT error: 0x05", true},
                                           PairingCase{0x08, "Operation failed with ATT error: 0x08", true},
                                           PairingCase{0x0C, "Operation failed with ATT error: 0x0c", true},
                                           PairingCase{0x0F, "Operation failed with ATT error: 0x0f", true},
                                           // Prepare queue full: the code decides, whatever the words say.
                                           PairingCase{0x09, "Insufficient resources: prepare queue full",
                                                       false},
                                           PairingCase{std::nullopt, "Insufficient Encryption", true},
                                           PairingCase{std::nullopt, "Authentication Failed", true},
                                           PairingCase{std::nullopt, "Not connected", false}));

TEST_F(PortableFixture, ReadNeedingPairingPairsAndIsIssuedOnceMore) {
    headset().known = {kReadable};
    // Trace: the first read fails with code 0x05 and paired is false, so the platform pairs
    // (status Paired), reads again and gets Bytes{7,8}.
    headset().reads = {Err{Error{"Operation failed with ATT error: 0x05", 0x05}}, Bytes{7, 8}};
    const auto p = peripheral();

    const auto value = read(*p);

    ASSERT_TRUE(value.ok()) << value.error().text;
    EXPECT_EQ(*value, (Bytes{7, 8}));
    EXPECT_EQ(headset().calls(), (std::vector<std::string>{"read", "pair", "read"}));
    const auto info = logs.messages(Level::Info, "ble_platform::pairing");
    EXPECT_EQ(info, (std::vector<std::string>{"Device is not paired. Initiating pairing...",
                                              "Pairing completed with status: Paired (0)"}));
}

TEST_F(PortableFixture, FailedPairingFailsTheReadWithItsFirstError) {
    headset().known = {kReadable};
    // Pairing reports AuthenticationFailure, so the read is not reissued and the first read error
    // is what the caller sees.
    headset().pairing_result = PairingStatus::AuthenticationFailure;
    headset().reads = {Err{Error{"Operation failed with ATT error: 0x0f", 0x0F}}};
    const auto p = peripheral();

    const auto value = read(*p);

    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().text, "Operation failed with ATT error: 0x0f");
    EXPECT_EQ(headset().calls(), (std::vector<std::string>{"read", "pair"}));
    EXPECT_EQ(logs.messages(Level::Warn, "ble_platform::pairing"),
              (std::vector<std::string>{
                  "Auto-pairing failed during read: Pairing failed: AuthenticationFailure (9)"}));
}

TEST_F(PortableFixture, SecondFailureAfterPairingIsTheResultWithoutAThirdTry) {
    headset().known = {kReadable};
    // Only one answer is queued and pairing succeeds by default, so the retried read fails too.
    // The calls stop after one retry.
    headset().reads = {Err{Error{"Insufficient Authentication", 0x05}}};
    const auto p = peripheral();

    const auto value = read(*p);

    ASSERT_FALSE(value.ok());
    EXPECT_EQ(headset().calls(), (std::vector<std::string>{"read", "pair", "read"}));
}

TEST_F(PortableFixture, PairedDeviceIsNotPairedAgain) {
    headset().known = {kReadable};
    // paired is true, so the read is retried without a pair call. The error has no code, so its
    // words alone mark it as a pairing error.
    headset().paired = true;
    headset().reads = {Err{Error{"Insufficient Encryption"}}, Bytes{1}};
    const auto p = peripheral();

    ASSERT_TRUE(read(*p).ok());
    EXPECT_EQ(headset().calls(), (std::vector<std::string>{"read", "read"}));
    EXPECT_EQ(logs.messages(Level::Info, "ble_platform::pairing"),
              (std::vector<std::string>{"Device is already paired."}));
}

TEST_F(PortableFixture, OtherErrorsAreNotRetried) {
    headset().known = {kReadable};
    // Code 0x09 is not a pairing error, so the first failure is returned after a single read.
    headset().reads = {Err{Error{"prepare queue full", 0x09}}};
    const auto p = peripheral();

    EXPECT_FALSE(read(*p).ok());
    EXPECT_EQ(headset().calls(), (std::vector<std::string>{"read"}));
}

// known is changed between the two calls, and the second error differs, showing that each
// operation looks up the device's current list. The message names the missing level and the
// operation.
TEST_F(PortableFixture, OperationsOnVanishedAttributesNameWhatIsMissing) {
    const Characteristic other{kData, Uuid{0x01}, kNotify};
    headset().known = {other};
    const auto p = peripheral();
    Awaited<Unit> wrong_service;
    p->subscribe(kReadable, wrong_service.then());
    EXPECT_EQ(wrong_service.get().error().text, "Service not found for subscribe");

    headset().known = {Characteristic{Uuid{0x02}, kService, kNotify}};
    Awaited<Unit> wrong_characteristic;
    p->write(kReadable, {1}, WriteType::WithoutResponse, wrong_characteristic.then());
    EXPECT_EQ(wrong_characteristic.get().error().text, "Characteristic not found for write");
}

TEST_F(PortableFixture, SubscribingNeedsNotifyOrIndicate) {
    // Only kWrite is set, so subscribe fails before reaching the backend; start_notify would
    // otherwise show in calls().
    const Characteristic write_only{kData, kService, kWrite};
    headset().known = {write_only};
    const auto p = peripheral();
    Awaited<Unit> subscribed;
    p->subscribe(write_only, subscribed.then());
    EXPECT_EQ(subscribed.get().error().text, "Can not subscribe to attribute");
    EXPECT_TRUE(headset().calls().empty());
}

TEST_F(PortableFixture, DiscoveryThatNeverAnswersFallsBackToTheCacheAfterItsTimeOut) {
    // resolve_services never answers here. The platform's own discovery time-out has to fire
    // within get's 10 s bound for this test to pass.
    headset().resolves = false;
    headset().known = {kReadable};
    const auto p = peripheral();
    Awaited<Unit> discovered;
    p->discover_services(discovered.then());

    EXPECT_TRUE(discovered.get().ok());
    EXPECT_EQ(logs.messages(Level::Warn, "ble_platform::peripheral"),
              (std::vector<std::string>{
                  "Uncached characteristic discovery timed out, falling back to cached mode"}));
    EXPECT_EQ(p->characteristics(), (std::vector<Characteristic>{kReadable}));
}

// name becomes the test-name suffix; calls is what the fake should have seen when the failure
// reached the callback.
struct ConnectFailureCase {
    const char* name;
    Error error;
    std::vector<std::string> calls;
};

class ConnectFailureTest : public PortableFixture,
                           public ::testing::WithParamInterface<ConnectFailureCase> {};

// An attempt left unanswered may still bring the link up; one refused outright cannot, and
// disconnecting it could end another caller's attempt.
TEST_P(ConnectFailureTest, OnlyAnUnansweredAttemptIsDisconnectedBeforeItFails) {
    headset().connect_error = GetParam().error;
    const auto p = peripheral();
    std::vector<std::string> calls_at_failure;
    std::optional<Outcome<Unit>> connected;
    p->connect([&](Outcome<Unit> outcome) {
        // Captured inside the callback to prove the disconnect happened before the failure was
        // reported, not afterwards.
        calls_at_failure = headset().calls();
        connected.emplace(std::move(outcome));
    });

    ASSERT_TRUE(connected.has_value()) << "the fake answers inline";
    ASSERT_FALSE(connected->ok());
    EXPECT_EQ(connected->error().text, GetParam().error.text);
    EXPECT_EQ(calls_at_failure, GetParam().calls);
    // After a failed connect the link stays down and no notification stream can be opened.
    EXPECT_FALSE(p->link_up());
    EXPECT_FALSE(p->notifications().ok());
}

// Error::timeout marks an unanswered attempt, which is followed by a disconnect. The refused one
// carries plain text and gets only "connect".
INSTANTIATE_TEST_SUITE_P(
    Errors, ConnectFailureTest,
    ::testing::Values(
        ConnectFailureCase{"TimedOut", Error::timeout("Connect timed out"), {"connect", "disconnect"}},
        ConnectFailureCase{"Refused", Error{"org.bluez.Error.InProgress: In Progress"}, {"connect"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortableFixture, LostLinkIsADisconnectionEventAndEndsTheNotificationStream) {
    // Subscribed before anything happens, so the disconnection event is already queued when it is
    // read.
    auto events = adapter.events();
    ASSERT_TRUE(events.ok());
    const auto p = peripheral();
    Awaited<Unit> connected;
    p->connect(connected.then());
    ASSERT_TRUE(connected.get().ok());
    auto stream = p->notifications();
    ASSERT_TRUE(stream.ok());

    // try_recv does not wait, so these checks rely on the sink delivering before it returns. The
    // value arrives first, and then Closed ends the stream.
    backend->sink.notifications(kHeadset, {Notification{kData, {1, 2}}});
    backend->sink.link(kHeadset, false);

    auto first = stream->try_recv();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->value, (Bytes{1, 2}));
    auto end = stream->try_recv();
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error().kind, tolvo_sdk::core::RecvErrorKind::Closed);
    auto event = events->try_recv();
    ASSERT_TRUE(event.ok());
    ASSERT_TRUE(std::holds_alternative<event::DeviceDisconnected>(*event));
    EXPECT_EQ(std::get<event::DeviceDisconnected>(*event).address, kHeadset);
    EXPECT_FALSE(p->notifications().ok());
}

// Backlog is the largest count of untaken values among listeners. Three are sent, the fast
// listener takes all three and the slow one takes one, so the backlog is 3 - 1 = 2.
TEST_F(PortableFixture, BacklogCountsTheValuesTheSlowestListenerHasYetToTake) {
    const auto p = peripheral();
    Awaited<Unit> connected;
    p->connect(connected.then());
    ASSERT_TRUE(connected.get().ok());
    EXPECT_EQ(backend->sink.backlog(kHeadset), 0u);
    auto fast = p->notifications();
    auto slow = p->notifications();
    ASSERT_TRUE(fast.ok() && slow.ok());

    backend->sink.notifications(
        kHeadset, {Notification{kData, {1}}, Notification{kData, {2}}, Notification{kData, {3}}});
    ASSERT_TRUE(fast->try_recv().ok() && fast->try_recv().ok() && fast->try_recv().ok());
    ASSERT_TRUE(slow->try_recv().ok());
    EXPECT_EQ(backend->sink.backlog(kHeadset), 2u);
    EXPECT_EQ(backend->sink.backlog(Address{1, 2, 3, 4, 5, 6}), 0u) << "a device nobody holds";
}

TEST_F(PortableFixture, OnePeripheralObjectPerDeviceWhileHeld) {
    const auto first = peripheral();
    EXPECT_EQ(peripheral(), first);
}

// Each passer-by peripheral is dropped as soon as found.get() returns, so its entry can go away.
TEST_F(PortableFixture, DevicesNoLongerHeldLeaveNoEntryBehind) {
    const auto held = peripheral();
    for (std::uint8_t n = 0; n < 100; ++n) {
        const Address passer_by{0x10, 0x20, 0x30, 0x40, 0x50, n};
        // add_device replaces the headset in the backend, so the final lookup of kHeadset can only
        // succeed through the adapter's existing entry for the held peripheral.
        backend->add_device(passer_by);
        Awaited<std::shared_ptr<Peripheral>> found;
        adapter.peripheral(passer_by, found.then());
        ASSERT_TRUE(found.get().ok());
    }
    EXPECT_LE(adapter.peripheral_entries(), 2u) << "the held headset and the last passer-by";
    EXPECT_EQ(peripheral(), held);
}

TEST_F(PortableFixture, ReleaseRunsEveryStepAndLogsAFailingOne) {
    headset().failing_release_step = "remove_connection_status_changed";
    // Dropping the only returned pointer at once runs the release steps. Both steps run even
    // though the first fails, and that failure is logged at Debug level.
    peripheral().reset();
    EXPECT_EQ(headset().calls(),
              (std::vector<std::string>{"release remove_connection_status_changed", "release close"}));
    EXPECT_EQ(logs.messages(Level::Debug, "ble_platform::peripheral"),
              (std::vector<std::string>{"Drop:remove_connection_status_changed already closed"}));
}

}  // namespace
}  // namespace ble_platform
