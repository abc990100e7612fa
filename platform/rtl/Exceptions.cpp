/*
 * Each Exception keeps its UTF-16 message with a UTF-8 copy that what() hands out; SetMessage
 * rewrites both, so the two texts always match.
 */
#include "platform/rtl/Exceptions.h"

#include <utility>

Exception::Exception(String message) : FMessage(std::move(message)), FUtf8(StringToUTF8(FMessage)) {}

Exception::Exception(String message, TFailureKind kind) : Exception(std::move(message)) {
  FCause.Kind = kind;
  FCause.Summary = FMessage;
}

Exception::Exception(String message, TFailureCause cause) : Exception(std::move(message)) { FCause = std::move(cause); }

Exception::~Exception() = default;

void Exception::SetMessage(String message) {
  FMessage = std::move(message);
  FUtf8 = StringToUTF8(FMessage);
}
