#include "model/commands_shared.hpp"

#include <utility>

#include "core/log.hpp"
#include "proto/tolvo/enum_names.hpp"

namespace tolvo_sdk::model {
namespace {

constinit core::Logger log{"tolvo_sdk::model::device"};

namespace ErrCode = proto::tolvo::ErrCode;
namespace OtaCmd = proto::tolvo::OtaCmd;
using proto::tolvo::OtaReq;
using proto::tolvo::TolvoReq;
using proto::tolvo::TolvoResp;

std::int32_t known_err_code(const TolvoResp& reply) {
    return reply.err_code >= ErrCode::None && reply.err_code <= ErrCode::ActiveHostDenied ? reply.err_code
                                                                                          : ErrCode::None;
}

struct OtaExchange {
    const char* name;
    const char* timeout_warning;
};

constexpr OtaExchange kOtaStart{"OTA_START", "⚠️ OTA_START response timed out, proceeding..."};
constexpr OtaExchange kOtaAbort{"OTA_ABORT", "⚠️ OTA_ABORT response timed out"};

void send_ota_request(std::string device_id, OtaReq ota, std::chrono::milliseconds timeout,
                      const OtaExchange& exchange, std::stop_token stop, Done<std::int32_t> done) {
    TolvoReq request;
    request.ota_req = std::move(ota);
    send_and_wait(std::move(device_id), std::move(request), timeout, stop,
                  [&exchange, stop, done = std::move(done)](std::optional<TolvoResp> reply) {
                      if (!reply) {
                          // A stopped exchange did not time out: its outcome is not looked at.
                          if (!stop.stop_requested()) log.warn("{}", exchange.timeout_warning);
                          done(ErrCode::None);
                          return;
                      }
                      const auto code = known_err_code(*reply);
                      if (code != ErrCode::None)
                          log.warn("⚠️ Device rejected {} with errCode={}", exchange.name,
                                   proto::tolvo::format_err_code(static_cast<std::uint32_t>(code)));
                      done(code);
                  });
}

}  // namespace

void request_device_info(std::string device_id, std::stop_token stop,
                         Done<std::optional<proto::tolvo::DeviceInfo>> done) {
    TolvoReq request;
    request.get_device_info = true;
    send_and_wait(std::move(device_id), std::move(request), kCommandTimeout, std::move(stop),
                  [done = std::move(done)](std::optional<TolvoResp> reply) {
                      if (reply && reply->device_info)
                          done(*reply->device_info);
                      else
                          done(std::nullopt);
                  });
}

void send_ota_start(std::string device_id, OtaStartRequest image, std::stop_token stop,
                    Done<std::int32_t> done) {
    log.info("🚀 Sending Start OTA Command: size={}, CRC32=0x{:08X}, MD5={}, SHA256={}", image.file_size,
             image.file_crc32, image.file_md5, image.file_sha256);
    OtaReq ota;
    ota.cmd = OtaCmd::OtaStart;
    ota.image_type = proto::tolvo::OtaImageType::Firmware;
    ota.file_size = image.file_size;
    ota.file_crc32 = image.file_crc32;
    ota.file_md5 = std::move(image.file_md5);
    ota.file_sha256 = std::move(image.file_sha256);
    send_ota_request(std::move(device_id), std::move(ota), kOtaStartTimeout, kOtaStart, std::move(stop),
                     std::move(done));
}

void send_ota_abort(std::string device_id, std::stop_token stop, Done<std::int32_t> done) {
    log.info("🚀 Sending Abort OTA Command");
    OtaReq ota;
    ota.cmd = OtaCmd::OtaAbort;
    send_ota_request(std::move(device_id), std::move(ota), kOtaAbortTimeout, kOtaAbort, std::move(stop),
                     std::move(done));
}

}  // namespace tolvo_sdk::model
