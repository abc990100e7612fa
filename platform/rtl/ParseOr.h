// The raising and defaulting forms of the runtime's TryStrTo... conversions, written once for every
// type: the Try form decides, the raising form names the text it could not take, the defaulting form
// gives the default instead. Internal to platform/rtl; other modules call SysUtils.h.
#pragma once

#include <string_view>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"

namespace rtl_detail {

// What TryParse makes of S; EConvertError with Message (S in its place) when it makes nothing.
template <class T>
T ParseOrRaise(bool (*TryParse)(std::u16string_view, T&), const char16_t* Message, std::u16string_view S) {
  T v;
  if (!TryParse(S, v)) throw EConvertError(Format(Message, {S}));
  return v;
}

template <class T>
T ParseOrRaise(bool (*TryParse)(std::u16string_view, T&, const TFormatSettings&), const char16_t* Message,
               std::u16string_view S, const TFormatSettings& Settings) {
  T v;
  if (!TryParse(S, v, Settings)) throw EConvertError(Format(Message, {S}));
  return v;
}

// What TryParse makes of S; Default when it makes nothing.
template <class T>
T ParseOrDefault(bool (*TryParse)(std::u16string_view, T&), std::u16string_view S, T Default) {
  T v;
  return TryParse(S, v) ? v : Default;
}

template <class T>
T ParseOrDefault(bool (*TryParse)(std::u16string_view, T&, const TFormatSettings&), std::u16string_view S, T Default,
                 const TFormatSettings& Settings) {
  T v;
  return TryParse(S, v, Settings) ? v : Default;
}

}  // namespace rtl_detail
