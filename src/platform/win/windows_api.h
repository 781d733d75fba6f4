// The Windows headers, in the order they need: <windows.h> first, then the parts it leaves out
// under WIN32_LEAN_AND_MEAN.
#pragma once

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wincrypt.h>
// clang-format on
