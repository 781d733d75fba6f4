// The Windows and WebView2 SDK headers the stand-in is written against.
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <objidl.h>
#include <WebView2.h>
// clang-format on
