// The error markers of the exception report: the text "^" and error field number + 1 that stands
// under a field in error on a screen image, and begins that error's line in the errors section,
// so that a reader can match the two.
#pragma once
#include <cstdint>

#include "host/host.h"
#include "reports/errors.h"
#include "reports/form.h"

namespace itpost {

// Screen-1 positions whose fields are never in error; their error field numbers name fields of
// the second screen instead.
bool IsSecondScreenNumber(std::uint16_t errorField);

// The error field number whose marker stands under the field at this position of the second
// screen; -1 for a position that carries none.
int ErrorFieldOnScreenTwo(std::uint8_t position);

// marker := "^" followed by errorField + 1 (the number made by the host, 1A0Bh).
void ErrorMarker(Host& host, std::uint16_t errorField, MarkerText& marker);

// The marker under the field at position of the first screen, or empty.
void ScreenOneMarker(Host& host, const ErrorList& errors, std::uint8_t position,
                     MarkerText& marker);
// The marker under the field at position of the second screen, or empty.
void ScreenTwoMarker(Host& host, const ErrorList& errors, std::uint8_t position,
                     MarkerText& marker);

}  // namespace itpost
