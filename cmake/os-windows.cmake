# Windows: Win32 platform files; the WebView2 shell waits for its SDK.
set(NIMBREL_PLATFORM win)
set(NIMBREL_PLATFORM_SUFFIX win)
