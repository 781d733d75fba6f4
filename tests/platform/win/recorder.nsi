; A silent setup program for the installer-launch tests: it writes the command line it was
; started with to "received.txt" beside itself (UTF-16LE), then sets the named event whose name
; the test put in NIMBREL_TEST_DONE_EVENT, so the test waits for it without polling.
Unicode true
Target amd64-unicode
SilentInstall silent
RequestExecutionLevel user
OutFile "${OUTPUT}"

Section
  FileOpen $0 "$EXEDIR\received.txt" w
  FileWriteUTF16LE $0 "$CMDLINE"
  FileClose $0
  ReadEnvStr $1 NIMBREL_TEST_DONE_EVENT
  ; EVENT_MODIFY_STATE
  System::Call 'kernel32::OpenEventW(i 2, i 0, w r1) p.r2'
  System::Call 'kernel32::SetEvent(p r2)'
  System::Call 'kernel32::CloseHandle(p r2)'
SectionEnd
