// WebView2.h asks for "EventToken.h"; mingw-w64 ships the same declarations as <eventtoken.h>,
// and its file system tells the two names apart.
#pragma once
#include <eventtoken.h>
