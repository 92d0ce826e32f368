// The front end's codes: one table of what each is called, the text its error reply carries and
// what it means to a client, and the error reply {"errcode":N,"msg":"…"}. The table is plain
// compile-time data, so that the client (parvalink-cli) explains the codes from these same rows.
#pragma once

#include <string>
#include <string_view>

namespace service {

// The front end's codes by what they mean; the value is the number the client reads.
enum class FrontCode : int {
  Success = 0,
  Timeout = 1,  // the worker did not answer within the time limit, or the queues are closed
  NoResponse = 2,
  NoPermission = 3,    // the signature does not match (also for a path that is not served)
  BadFormat = 4,       // the body is not JSON
  Busy = 5,            // the bodies held in memory are at their limit
  IllegalRequest = 6,  // the events path's members are of the wrong type or out of range
  Internal = 7,        // the body could not be read, or the driver threw
  IllegalData = 8,
  NoDriver = 9,  // "cointype" names no registered driver
  // The request-id guard of sends (send_guard.h):
  InDoubt = 10,          // a send under this id is running or ended without an answer
  RequestIdReused = 11,  // the id was used for another coin, address or amount
  BadRequestId = 12,     // "requestid" is not 1 to 64 characters of A-Z a-z 0-9 . _ : -
  RequestIdsOff = 13,    // the gateway has no request id store; the send is not made
  // A payout's input (sends/payout_request.h), refused before anything is sent:
  NoOutputs = 14,        // "outputs" missing, not a list, empty, or an output without an address
  TooManyOutputs = 15,   // more outputs than [sends] MaxOutputs
  RepeatedAddress = 16,  // one address in two outputs
  BadOutputAmount = 17,  // an output's amount is not a positive decimal text with at most 8 places
  BadFeeRate = 18,       // "feerate" is not a positive decimal text with at most 3 places, or above MaxFeeRate
  // The events path (/parvalink/events; IllegalRequest for its members out of range):
  EventsTooOld = 19,     // events after the cursor have been pruned
  CoinNotFollowed = 20,  // [events] does not follow the coin
};

struct FrontCodeRow {
  FrontCode code;
  std::string_view name;     // a few English words, as docs/api.md's code table gives them
  std::string_view text;     // the reply's "msg", exactly as the gateway sends it
  std::string_view meaning;  // what happened and what to do, in English sentences, for the client
};

// One row per code, in code order.
inline constexpr FrontCodeRow kFrontCodes[] = {
    {FrontCode::Success, "success", "成功", "The request was served."},
    {FrontCode::Timeout, "network timeout", "网络超时",
     "The operation did not finish within 200 seconds, or the gateway was stopping and did not run the request. "
     "A send may still complete at the daemon: check the wallet before repeating a transfer."},
    {FrontCode::NoResponse, "no response", "无响应", "Not sent by this gateway."},
    {FrontCode::NoPermission, "no permission", "无权限",
     "The signature is missing or wrong (SHA-1 of the path, the timestamp and the shared secret), or the path is "
     "not one the gateway serves (then HTTP 404 when the signature is right)."},
    {FrontCode::BadFormat, "bad format", "格式错误", "The request body is not JSON; an empty body is not either."},
    {FrontCode::Busy, "service busy", "服务繁忙",
     "The request bodies held in memory are at their limit ([limits] BodyBytesHeld); the body was not read and the "
     "connection was closed. Retry later."},
    {FrontCode::IllegalRequest, "illegal request", "非法请求",
     "Only for /parvalink/events: \"after\" (0 or more), \"limit\" (1 to 1000) or \"wait\" (0 to 60 seconds) is "
     "not a whole number in its range; nothing was read or waited for."},
    {FrontCode::Internal, "internal error", "内部错误",
     "The request body could not be read or is over 16 MiB, or the request id store failed; nothing was sent."},
    {FrontCode::IllegalData, "invalid data, or amount ≤ 17500", "不合法的数据,或者amount 小于等于17500",
     "Not sent by this gateway."},
    {FrontCode::NoDriver, "unknown coin type", "init driver error",
     "\"cointype\" is missing, not a text, or not one of BTC, BCC, LTC, ZEC (upper case)."},
    {FrontCode::InDoubt, "outcome unknown: check the wallet before retrying", "结果未知,请先核对钱包再重试",
     "A send under this request id is running, or reached the daemon and ended without an answer; nothing was sent "
     "now. The coins may have gone: do not send it again under a new request id. Repeating the same id later is "
     "safe (it answers 10 while the outcome is unknown, the first reply once it is known); look in the wallet for "
     "a transaction whose comment is the request id, and send under a new id only if there is none."},
    {FrontCode::RequestIdReused, "request id already used for another transfer", "请求号已用于其他转账",
     "The request id was used before with another coin, address or amount; nothing was sent."},
    {FrontCode::BadRequestId, "malformed request id", "请求号格式错误",
     "\"requestid\" must be a text of 1 to 64 characters of A-Z a-z 0-9 . _ : -; nothing was sent."},
    {FrontCode::RequestIdsOff, "request ids not configured", "未配置请求号",
     "The gateway has no request id store ([sends] DbPath), so a send with \"requestid\" is not made."},
    {FrontCode::NoOutputs, "no outputs", "没有输出",
     "\"outputs\" is missing, not a list or empty, or one of its outputs has no \"address\" text; nothing was "
     "sent."},
    {FrontCode::TooManyOutputs, "too many outputs", "输出过多",
     "The batch has more outputs than the gateway allows ([sends] MaxOutputs, 500 unless configured); nothing was "
     "sent. Split it into several batches, each under its own request id."},
    {FrontCode::RepeatedAddress, "an address appears twice", "地址重复",
     "Two outputs of the batch pay the same address; nothing was sent. Pay the address once with the sum."},
    {FrontCode::BadOutputAmount, "malformed output amount", "输出金额不合法",
     "An output's \"amount\" is not a text holding a positive decimal with at most 8 places (e.g. \"0.5\"; no "
     "sign, exponent or blank); nothing was sent."},
    {FrontCode::BadFeeRate, "fee rate not acceptable", "费率不合法",
     "\"feerate\" is not a text holding a positive decimal with at most 3 places in sat/vB (e.g. \"12.5\"), or it "
     "is above the gateway's bound ([sends] MaxFeeRate, 1000 unless configured); nothing was sent."},
    {FrontCode::EventsTooOld, "events no longer kept", "事件已不再保留",
     "Events after \"after\" have been pruned ([events] KeepDays), so some of them can no longer be read. Take "
     "\"lastseq\" from this reply, resynchronise with /parvalink/query/transinfo, then read again with \"after\" "
     "set to that lastseq. (\"next\" is the cursor just before the oldest event kept, for a reader that can accept "
     "the gap.)"},
    {FrontCode::CoinNotFollowed, "coin not followed", "该币种未跟踪事件",
     "The gateway does not follow this coin's wallet for events ([events] Coins); there are no events to read."},
};

// The row of `code`, or nullptr for a number the front end does not send.
constexpr const FrontCodeRow* frontCodeRow(FrontCode code) {
  for (const FrontCodeRow& row : kFrontCodes)
    if (row.code == code) return &row;
  return nullptr;
}

// The message of a front-end code; "" for a code the table does not hold.
constexpr std::string_view errMsg(FrontCode code) {
  const FrontCodeRow* row = frontCodeRow(code);
  return row ? row->text : std::string_view();
}

// {"errcode":N,"msg":"<errMsg>"}.
std::string frontErrorReply(FrontCode code);

}  // namespace service
