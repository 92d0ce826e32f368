// The front end's codes, their messages and its error reply {"errcode":N,"msg":"…"}.
#pragma once

#include <string>
#include <string_view>

namespace service {

// The front end's codes by what they mean; the value is the number the client reads.
enum class FrontCode : int {
  Success = 0,
  Timeout = 1,         // the worker did not answer within the time limit, or the queues are closed
  NoResponse = 2,
  NoPermission = 3,    // the signature does not match (also for a path that is not served)
  BadFormat = 4,       // the body is not JSON
  Busy = 5,            // the bodies held in memory are at their limit
  IllegalRequest = 6,
  Internal = 7,        // the body could not be read, or the driver threw
  IllegalData = 8,
  NoDriver = 9,        // "cointype" names no registered driver
  // The request-id guard of sends (send_guard.h):
  InDoubt = 10,          // a send under this id is running or ended without an answer
  RequestIdReused = 11,  // the id was used for another coin, address or amount
  BadRequestId = 12,     // "requestid" is not 1 to 64 characters of A-Z a-z 0-9 . _ : -
  RequestIdsOff = 13,    // the gateway has no request id store; the send is not made
};

// The message of a front-end code; "" for a code the table does not hold.
std::string_view errMsg(FrontCode code);

// "{"errcode":%v,"msg":"%v"}" with the code and its message.
std::string frontErrorReply(FrontCode code);

}  // namespace service
