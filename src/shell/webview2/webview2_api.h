// The WebView2 SDK's interfaces, after the Windows headers they need.
#pragma once

// clang-format off
#include "platform/win/windows_api.h"
#include <WebView2.h>
// clang-format on
