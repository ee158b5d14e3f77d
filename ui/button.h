#pragma once

#include "ui/base_window.h"

namespace corvane {

// A push button; the plain window operations are all it needs.
class Button : public BaseWindow {};

}  // namespace corvane
