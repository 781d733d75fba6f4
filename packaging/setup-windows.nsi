; The Windows setup program (makensis; packaging/make-setup-windows gives the defines and the
; generated list of files, FILES_NSH). It installs for the current user alone, without
; administrator rights, into %LOCALAPPDATA%\Programs\<identifier>: the folder Windows itself
; names for a user's own programs (FOLDERID_UserProgramFiles). Local, not roaming: program files
; must not travel with a roaming profile; the program's data lives in the roaming application
; data folder, apart from the program, so that an update or an uninstall never touches it.
;
; Parameters (those the update client passes, plus NSIS's own /D=):
;   /S         quiet: no window, no question
;   /P         passive: the progress window, no question, closes by itself
;   /UPDATE    started by the program to update itself: wait (at most 60 s) until no process runs
;              the installed program or its Node.js; install into the recorded install folder
;   /R         start the program when done, with the arguments after /ARGS
;   /ARGS ...  the rest of the command line, exactly as written, goes to the started program
;   /D=FOLDER  install folder (NSIS's own; last, unquoted; ignored with /UPDATE)
;   /? --help  the switches, in a message box (ShowHelp); --uninstall and /UNINSTALL say that
;              uninstall.exe removes the program
; An older setup program over a newer install asks first, with /S or /P it does not; either way
; setup.log notes that it replaced a newer version (OlderOverNewer).
; Exit status: 0 installed, 1 failed (the installed version, if any, is left to run), 2 refused.
;
; SETUP_KIND "thin": the setup program carries no node.exe and installs only over an
; installation whose node.exe is the build NODE_SHA256 names: it hashes the installed file before
; it changes anything and fails otherwise. Either kind records the installed node.exe's digest and
; identity in .setup\node.identity, which the program reads to tell whether it can take a thin
; release.
; An update (/UPDATE) that fails leaves a record in the program's data folder,
; %APPDATA%\<identifier>\cap-nhat-loi.txt, before the old version is started again: that start,
; and every start for a while after it, leaves this version alone instead of downloading it and
; failing again at once. A successful install removes the record.
;
; What the install makes, and what the uninstaller removes again (only when the marker file in
; the folder names this identifier, and not while the program or its runner runs): the listed
; files and the folders they need (a folder only once empty: files of others stay), the marker,
; the uninstaller; the entry of the system's list of programs, the Start-menu link and the
; URL scheme's registration, each only while it names this install folder.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
XPStyle on

!include LogicLib.nsh
!include TextFunc.nsh
!include WordFunc.nsh
!include "${FILES_NSH}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\${SCHEME}"
!define MARKER ".${IDENTIFIER}.installed"
!define PROGRAM "nimbrel.exe"
!define RUNTIME "node.exe"
!define UPDATE_WAIT_MS 60000
!define NODE_RECORD ".setup\node.identity"
!define FAILURE_RECORD "$APPDATA\${IDENTIFIER}\cap-nhat-loi.txt"
; What this setup program carries: "full" (the program's files and Node.js) or "thin" (the
; program's files alone, for the Node.js installed).
!ifndef SETUP_KIND
  !define SETUP_KIND "full"
!endif

Name "${PRODUCT}"
OutFile "${OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\${IDENTIFIER}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show
Icon "${ICON}"
UninstallIcon "${ICON}"

; What tools/release reads: the version and the public key the program trusts for its updates.
VIProductVersion "${NUMERIC_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "NimbrelSetup" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 "NimbrelUpdateKey" "${UPDATE_KEY}"
VIAddVersionKey /LANG=0 "NimbrelSetupKind" "${SETUP_KIND}"
VIAddVersionKey /LANG=0 "NimbrelNodeSha256" "${NODE_SHA256}"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Passive
Var Updating
Var Relaunch
Var HandedOn

; A line in the program's diagnostic log, when the program that started this one keeps it: it
; names the file in NIMBREL_LOG_FILE only then. The line is the program's form (UTC time,
; "setup", the text) in UTF-8, appended in one write to a handle opened for appending alone
; (FILE_APPEND_DATA), so that it never interleaves with the program's own lines.
!macro DIAGNOSE_FUNCTION prefix
Function ${prefix}DiagnoseLine
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  Push $9
  ReadEnvStr $1 NIMBREL_LOG_FILE
  ${If} $1 != ""
    ; SYSTEMTIME: year, month, day of the week, day, hour, minute, second, millisecond.
    System::Call '*(&i2,&i2,&i2,&i2,&i2,&i2,&i2,&i2) p .r2'
    System::Call 'kernel32::GetSystemTime(p r2)'
    System::Call '*$2(&i2 .r3, &i2 .r4, &i2, &i2 .r5, &i2 .r6, &i2 .r7, &i2 .r8, &i2 .r9)'
    System::Free $2
    IntFmt $4 "%02d" $4
    IntFmt $5 "%02d" $5
    IntFmt $6 "%02d" $6
    IntFmt $7 "%02d" $7
    IntFmt $8 "%02d" $8
    IntFmt $9 "%03d" $9
    StrCpy $2 "$3-$4-$5T$6:$7:$8.$9Z setup ${VERSION}: $0$\n"
    ; FILE_APPEND_DATA, shared for reading, writing and deleting (the program may move the file
    ; aside), OPEN_ALWAYS.
    System::Call 'kernel32::CreateFileW(w r1, i 4, i 7, p 0, i 4, i 0x80, p 0) p .r3'
    ${If} $3 != -1
    ${AndIf} $3 != 0
      System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r2, i -1, p 0, i 0, p 0, p 0) i .r4'
      ${If} $4 > 1
        System::Alloc $4
        Pop $5
        System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r2, i -1, p r5, i r4, p 0, p 0)'
        IntOp $4 $4 - 1
        System::Call 'kernel32::WriteFile(p r3, p r5, i r4, *i .r6, p 0)'
        System::Free $5
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r3)'
    ${EndIf}
  ${EndIf}
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro DIAGNOSE_FUNCTION ""
!insertmacro DIAGNOSE_FUNCTION "un."

; A line in %LOCALAPPDATA%\<identifier>\setup.log, and in the window's details; and in the
; program's diagnostic log, when it keeps one.
!macro LOG_FUNCTION prefix
Function ${prefix}LogLine
  Exch $0
  Push $1
  DetailPrint "$0"
  Push $0
  Call ${prefix}DiagnoseLine
  CreateDirectory "$LOCALAPPDATA\${IDENTIFIER}"
  ClearErrors
  FileOpen $1 "$LOCALAPPDATA\${IDENTIFIER}\setup.log" a
  ${IfNot} ${Errors}
    FileSeek $1 0 END
    FileWriteUTF16LE $1 "${VERSION} $0$\r$\n"
    FileClose $1
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro LOG_FUNCTION ""
!insertmacro LOG_FUNCTION "un."

!macro LOG text
  Push `${text}`
  !ifdef __UNINSTALL__
    Call un.LogLine
  !else
    Call LogLine
  !endif
!macroend

; Counts the processes that run the installed program or its Node.js (stack in: how long to
; wait for them in milliseconds, 0 for not at all; stack out: how many still run). Each is
; waited for on its process handle, within one deadline for all.
!macro RUNNING_FUNCTION prefix
Function ${prefix}RunningFromFolder
  Exch $0 ; the wait
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  Push $9
  System::Call 'kernel32::GetTickCount() i .r9'
  IntOp $9 $9 + $0
  StrCpy $8 0 ; still running
  ; Room for 8192 process ids.
  System::Alloc 32768
  Pop $1
  System::Call 'kernel32::K32EnumProcesses(p r1, i 32768, *i .r2) i .r3'
  ${If} $3 == 0
    IntOp $2 0 + 0
  ${EndIf}
  IntOp $2 $2 / 4
  StrCpy $3 0
  ${While} $3 < $2
    IntOp $4 $3 * 4
    IntPtrOp $4 $1 + $4
    System::Call '*$4(i .r4)'
    ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION
    System::Call 'kernel32::OpenProcess(i 0x00101000, i 0, i r4) p .r5'
    ${If} $5 P<> 0
      System::Call 'kernel32::QueryFullProcessImageNameW(p r5, i 0, w .r6, *i ${NSIS_MAX_STRLEN}) i .r7'
      ${If} $7 = 0
        StrCpy $6 ""
      ${EndIf}
      ${If} $6 == "$INSTDIR\${PROGRAM}"
      ${OrIf} $6 == "$INSTDIR\${RUNTIME}"
        System::Call 'kernel32::GetTickCount() i .r7'
        IntOp $7 $9 - $7
        ${If} $7 < 0
          StrCpy $7 0
        ${EndIf}
        ${If} $0 = 0
          StrCpy $7 0
        ${EndIf}
        System::Call 'kernel32::WaitForSingleObject(p r5, i r7) i .r7'
        ${If} $7 <> 0
          IntOp $8 $8 + 1
        ${EndIf}
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r5)'
    ${EndIf}
    IntOp $3 $3 + 1
  ${EndWhile}
  System::Free $1
  StrCpy $0 $8
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro RUNNING_FUNCTION ""
!insertmacro RUNNING_FUNCTION "un."

; Whether the folder's marker names this identifier (stack out: 1 or 0).
!macro MARKED_FUNCTION prefix
Function ${prefix}MarkedFolder
  Push $0
  Push $1
  StrCpy $1 0
  ClearErrors
  FileOpen $0 "$INSTDIR\${MARKER}" r
  ${IfNot} ${Errors}
    FileReadUTF16LE $0 $1
    FileClose $0
    ${TrimNewLines} $1 $1
    ${If} $1 S== "${IDENTIFIER}"
      StrCpy $1 1
    ${Else}
      StrCpy $1 0
    ${EndIf}
  ${EndIf}
  Exch
  Pop $0
  Exch $1
FunctionEnd
!macroend
!insertmacro MARKED_FUNCTION ""
!insertmacro MARKED_FUNCTION "un."

; The failed-update record (the program reads it strictly: five lines, each "key=value", in
; UTF-8): this version, the kind of setup program, how many times in a row this version and kind
; failed (the program waits longer after each), the time (UTC) and the failure line (stack in),
; made one line of plain text. Written whole or not at all: a temporary file renamed over it.
Function RecordFailure
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  ; One more failure than a record of this version and kind counts.
  StrCpy $5 1
  ClearErrors
  FileOpen $1 "${FAILURE_RECORD}" r
  ${IfNot} ${Errors}
    FileRead $1 $2
    FileRead $1 $3
    FileRead $1 $4
    FileClose $1
    StrCpy $6 $4 7
    StrCpy $4 $4 "" 7
    ${TrimNewLines} $4 $4
    IntOp $7 $4 + 0
    ; The count as the record writes it: digits alone, no leading zero.
    ${If} $2 S== "phien_ban=${VERSION}$\n"
    ${AndIf} $3 S== "loai=${SETUP_KIND}$\n"
    ${AndIf} $6 S== "so_lan="
    ${AndIf} "$7" S== "$4"
    ${AndIf} $7 > 0
    ${AndIf} $7 < 999999999
      IntOp $5 $7 + 1
    ${EndIf}
  ${EndIf}
  ; One line of plain text.
  StrCpy $0 $0 900
  StrCpy $2 ""
  StrLen $3 $0
  StrCpy $4 0
  ${While} $4 < $3
    StrCpy $6 $0 1 $4
    ${If} $6 == "$\r"
    ${OrIf} $6 == "$\n"
    ${OrIf} $6 == "$\t"
      StrCpy $6 " "
    ${EndIf}
    StrCpy $2 "$2$6"
    IntOp $4 $4 + 1
  ${EndWhile}
  ; The time now, UTC: a SYSTEMTIME (year, month, day of week, day, hour, minute, second, ms).
  System::Alloc 16
  Pop $1
  System::Call 'kernel32::GetSystemTime(p r1)'
  System::Call '*$1(&i2 .r3, &i2 .r4, &i2, &i2 .r6, &i2 .r7)'
  IntFmt $3 "%04u" $3
  IntFmt $4 "%02u" $4
  IntFmt $6 "%02u" $6
  IntFmt $7 "%02u" $7
  StrCpy $3 "$3-$4-$6T$7"
  System::Call '*$1(&i2, &i2, &i2, &i2, &i2, &i2 .r4, &i2 .r6)'
  System::Free $1
  IntFmt $4 "%02u" $4
  IntFmt $6 "%02u" $6
  StrCpy $3 "$3:$4:$6Z"
  StrCpy $0 "phien_ban=${VERSION}$\nloai=${SETUP_KIND}$\nso_lan=$5$\nluc=$3$\nly_do=$2$\n"
  ; In UTF-8, which FileWrite (the system's code page) would not give.
  CreateDirectory "$APPDATA\${IDENTIFIER}"
  StrCpy $7 0
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p 0, i 0, p 0, p 0) i .r3'
  ${If} $3 > 1
    System::Alloc $3
    Pop $4
    System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r0, i -1, p r4, i r3, p 0, p 0) i .r3'
    ; Without the terminating NUL.
    IntOp $3 $3 - 1
    ClearErrors
    FileOpen $1 "${FAILURE_RECORD}.tmp" w
    ${IfNot} ${Errors}
    ${AndIf} $3 > 0
      System::Call 'kernel32::WriteFile(p r1, p r4, i r3, *i .r5, p 0) i .r6'
      ${If} $6 <> 0
      ${AndIf} $5 = $3
        System::Call 'kernel32::FlushFileBuffers(p r1) i .r7'
      ${EndIf}
    ${EndIf}
    ${IfNot} ${Errors}
      FileClose $1
    ${EndIf}
    System::Free $4
  ${EndIf}
  ; MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
  ${If} $7 <> 0
    System::Call 'kernel32::MoveFileExW(w "${FAILURE_RECORD}.tmp", w "${FAILURE_RECORD}", i 9) i .r7'
  ${EndIf}
  ${If} $7 = 0
    Delete "${FAILURE_RECORD}.tmp"
    !insertmacro LOG "could not record the failure in ${FAILURE_RECORD}"
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Ends the setup program with a status, after telling why (a message box only when someone
; watches and may answer).
!macro FAIL status text
  !insertmacro LOG `failed: ${text}`
  ${IfNot} ${Silent}
  ${AndIf} $Passive == 0
    MessageBox MB_ICONSTOP|MB_OK `${PRODUCT} setup: ${text}`
  ${EndIf}
  !ifndef __UNINSTALL__
    ${If} $Updating == 1
      Push `${text}`
      Call RecordFailure
    ${EndIf}
  !endif
  ; A refused folder is someone else's: nothing of it is started.
  !ifndef __UNINSTALL__
    !if ${status} == 1
      Call StartAfterFailure
    !endif
  !endif
  SetErrorLevel ${status}
  Quit
!macroend

; The SHA-256 digest of a file in lower-case hex (stack in: the path; stack out: the digest, or ""
; when the file cannot be read), by the system's cryptographic provider.
Function FileSha256
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  Push $9
  StrCpy $9 ""
  ; PROV_RSA_AES, CRYPT_VERIFYCONTEXT; CALG_SHA_256
  System::Call 'advapi32::CryptAcquireContextW(*p .r1, p 0, p 0, i 24, i 0xF0000000) i .r2'
  ${If} $2 <> 0
    System::Call 'advapi32::CryptCreateHash(p r1, i 0x800c, p 0, i 0, *p .r3) i .r2'
    ${If} $2 <> 0
      ; GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING
      System::Call 'kernel32::CreateFileW(w r0, i 0x80000000, i 1, p 0, i 3, i 0, p 0) p .r4'
      ${If} $4 P<> -1
        System::Alloc 1048576
        Pop $5
        StrCpy $8 1
        ${Do}
          System::Call 'kernel32::ReadFile(p r4, p r5, i 1048576, *i .r6, p 0) i .r2'
          ${If} $2 = 0
            StrCpy $8 0
            ${ExitDo}
          ${EndIf}
          ${IfThen} $6 = 0 ${|} ${ExitDo} ${|}
          System::Call 'advapi32::CryptHashData(p r3, p r5, i r6, i 0) i .r2'
          ${If} $2 = 0
            StrCpy $8 0
            ${ExitDo}
          ${EndIf}
        ${Loop}
        System::Free $5
        System::Call 'kernel32::CloseHandle(p r4)'
        ${If} $8 = 1
          System::Alloc 32
          Pop $5
          ; HP_HASHVAL
          System::Call 'advapi32::CryptGetHashParam(p r3, i 2, p r5, *i 32, i 0) i .r2'
          ${If} $2 <> 0
            StrCpy $7 0
            ${While} $7 < 32
              IntPtrOp $6 $5 + $7
              System::Call '*$6(&i1 .r2)'
              IntOp $2 $2 & 0xFF
              IntFmt $2 "%02x" $2
              StrCpy $9 "$9$2"
              IntOp $7 $7 + 1
            ${EndWhile}
          ${EndIf}
          System::Free $5
        ${EndIf}
      ${EndIf}
      System::Call 'advapi32::CryptDestroyHash(p r3)'
    ${EndIf}
    System::Call 'advapi32::CryptReleaseContext(p r1, i 0)'
  ${EndIf}
  StrCpy $0 $9
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; A file's identity as the program compares it (stack in: the path; stack out:
; "volume:index:size:lastwrite" in unsigned decimal from GetFileInformationByHandle, or "").
Function FileIdentity
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  Push $R8
  Push $R9
  StrCpy $3 ""
  ; FILE_READ_ATTRIBUTES, every sharing mode, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL
  System::Call 'kernel32::CreateFileW(w r0, i 0x80, i 7, p 0, i 3, i 0x80, p 0) p .r1'
  ${If} $1 P<> -1
    ; BY_HANDLE_FILE_INFORMATION: 52 bytes of DWORDs and FILETIMEs, no padding.
    System::Alloc 52
    Pop $2
    System::Call 'kernel32::GetFileInformationByHandle(p r1, p r2) i .R0'
    ${If} $R0 <> 0
      System::Call '*$2(i .R0, l .R1, l .R2, l .R3, i .R4, i .R5, i .R6, i .R7, i .R8, i .R9)'
      IntFmt $R4 "%u" $R4
      IntFmt $R5 "%u" $R5
      IntFmt $R6 "%u" $R6
      IntFmt $R8 "%u" $R8
      IntFmt $R9 "%u" $R9
      System::Int64Op $R8 << 32
      Pop $R8
      System::Int64Op $R8 + $R9
      Pop $R8
      System::Int64Op $R5 << 32
      Pop $R5
      System::Int64Op $R5 + $R6
      Pop $R5
      StrCpy $3 "$R4:$R8:$R5:$R3"
    ${EndIf}
    System::Free $2
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  StrCpy $0 $3
  Pop $R9
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; /R after a failure: the installed version, when it is there and nothing runs it yet.
Function StartAfterFailure
  ${If} $Relaunch == 1
  ${AndIf} ${FileExists} "$INSTDIR\${PROGRAM}"
    Push 0
    Call RunningFromFolder
    Pop $0
    ${If} $0 = 0
      SetOutPath "$INSTDIR"
      Exec `"$INSTDIR\${PROGRAM}" $HandedOn`
    ${EndIf}
  ${EndIf}
FunctionEnd

; The program renders every page with the Microsoft Edge WebView2 Runtime that Windows keeps
; up to date (the Evergreen runtime) and ships none of its own: without it nothing is
; installed. The runtime's installers record their version as `pv` under EdgeUpdate's key of
; the runtime: per machine under HKLM (the 32-bit view on 64-bit Windows), per user under
; HKCU. A missing, empty or "0.0.0.0" version is no runtime. Runs before anything is changed.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
Function CheckWebView2Runtime
  Push $0
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    !insertmacro FAIL 2 "this machine lacks the Microsoft Edge WebView2 Runtime that ${PRODUCT} shows its pages with; nothing was installed. Install the Evergreen WebView2 Runtime (the Evergreen Bootstrapper or Standalone Installer of ${WEBVIEW2_PAGE}), then run this setup program again."
  ${EndIf}
  !insertmacro LOG "the WebView2 Runtime $0 is installed"
  Pop $0
FunctionEnd

; One installed file: the error flag is checked after each, and a file that cannot be written
; fails the install (a program still running holds its files).
!macro NIMBREL_FILE source
  ClearErrors
  File "${source}"
  ${If} ${Errors}
    !insertmacro FAIL 1 "cannot write a file into $OUTDIR"
  ${EndIf}
!macroend

; The setup program's switches, for /? and --help: a message box, since a Windows program has no
; terminal to write to (quiet, it shows nothing and ends all the same).
Function ShowHelp
  MessageBox MB_ICONINFORMATION|MB_OK "${PRODUCT} ${VERSION} setup: installs ${PRODUCT} for the current user.$\n$\n\
/S$\tquiet: no window, no question$\n\
/P$\tpassive: the progress window, no question$\n\
/R$\tstart ${PRODUCT} when done$\n\
/ARGS ...$\twith /R: the rest of the line goes to the started ${PRODUCT}$\n\
/UPDATE$\twait for the running ${PRODUCT} to end first (its own updates use it)$\n\
/D=FOLDER$\tinstall folder, last on the line (default $LOCALAPPDATA\Programs\${IDENTIFIER})$\n$\n\
To remove ${PRODUCT}: Settings > Apps, or uninstall.exe in the install folder (/S: quiet).$\n\
An older setup program over a newer install asks first; with /S or /P it replaces it without asking, noted in setup.log.$\n\
Exit status: 0 done, 1 failed (the installed version is left to run), 2 refused." /SD IDOK
FunctionEnd

Var VersionNumbers
Var VersionPre
Var NewerVersion

; Splits a version text (stack in) into VersionNumbers, the part before any "-" or "+", and
; VersionPre, 1 when a pre-release follows it.
Function VersionParts
  Exch $0
  Push $1
  Push $2
  StrCpy $1 0
  StrCpy $VersionPre 0
  ${Do}
    StrCpy $2 $0 1 $1
    ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
    ${IfThen} $2 == "+" ${|} ${ExitDo} ${|}
    ${If} $2 == "-"
      StrCpy $VersionPre 1
      ${ExitDo}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  StrCpy $VersionNumbers $0 $1
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; NewerVersion: the version installed in $INSTDIR when it is newer than this setup program's,
; else "". Semantic-version order on the numbers, and a release after its own pre-releases
; (two pre-releases of one version count as the same).
Function FindNewerInstalled
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $NewerVersion ""
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 == "$INSTDIR"
  ${AndIf} $1 != ""
    Push $1
    Call VersionParts
    StrCpy $2 $VersionNumbers
    StrCpy $3 $VersionPre
    Push "${VERSION}"
    Call VersionParts
    ${VersionCompare} "$2" "$VersionNumbers" $0
    ${If} $0 == 1
      StrCpy $NewerVersion $1
    ${ElseIf} $0 == 0
    ${AndIf} $3 == 0
    ${AndIf} $VersionPre == 1
      StrCpy $NewerVersion $1
    ${EndIf}
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; An older setup program over a newer install: asked first when someone watches and may answer
; (no: nothing changes, status 2); replaced all the same with /S or /P. The setup log says so.
!macro REPLACING_A_NEWER_VERSION
  Call FindNewerInstalled
  ${If} $NewerVersion != ""
    ${IfNot} ${Silent}
    ${AndIf} $Passive == 0
      MessageBox MB_ICONEXCLAMATION|MB_OKCANCEL "${PRODUCT} $NewerVersion is installed in $INSTDIR, newer than this setup program's ${VERSION}.$\n$\nReplace it with the older ${VERSION}? The user's data is kept." /SD IDOK IDOK nimbrel_replace_newer
      !insertmacro LOG "kept the newer ${PRODUCT} $NewerVersion in $INSTDIR: nothing was changed"
      SetErrorLevel 2
      Quit
    ${EndIf}
    nimbrel_replace_newer:
    !insertmacro LOG "replacing a newer version: ${PRODUCT} $NewerVersion is installed in $INSTDIR; this setup program puts the older ${VERSION} in its place (the user's data is kept)"
  ${EndIf}
!macroend

; How to start the program and how to remove it, in the window's details.
!macro SAY_HOW_TO_START_AND_REMOVE
  DetailPrint "Start ${PRODUCT} from the Start menu, or with $\"$INSTDIR\${PROGRAM}$\"."
  DetailPrint "Remove it in Settings > Apps, or with $\"$INSTDIR\uninstall.exe$\"."
!macroend

Function .onInit
  StrCpy $Passive 0
  StrCpy $Updating 0
  StrCpy $Relaunch 0
  StrCpy $HandedOn ""
  ; The command line as the process got it: NSIS cuts its own copy ($CMDLINE) at a "/D=" that
  ; it finds even inside a handed-on argument.
  System::Call 'kernel32::GetCommandLineW() w .R0'
  StrLen $R2 $R0
  ; The program's own name first: quoted, or up to the first space.
  StrCpy $R3 $R0 1
  ${If} $R3 == '"'
    StrCpy $R1 1
    ${Do}
      StrCpy $R3 $R0 1 $R1
      IntOp $R1 $R1 + 1
      ${IfThen} $R3 == '"' ${|} ${ExitDo} ${|}
      ${IfThen} $R1 >= $R2 ${|} ${ExitDo} ${|}
    ${Loop}
  ${Else}
    StrCpy $R1 0
    ${Do}
      StrCpy $R3 $R0 1 $R1
      ${IfThen} $R3 == " " ${|} ${ExitDo} ${|}
      ${IfThen} $R1 >= $R2 ${|} ${ExitDo} ${|}
      IntOp $R1 $R1 + 1
    ${Loop}
  ${EndIf}
  ; Each parameter up to /ARGS; what follows it stays as written, so that the started program
  ; reads the very arguments the updating program had.
  ${Do}
    ; Skip spaces.
    ${Do}
      StrCpy $R3 $R0 1 $R1
      ${IfThen} $R3 != " " ${|} ${ExitDo} ${|}
      IntOp $R1 $R1 + 1
    ${Loop}
    ${IfThen} $R1 >= $R2 ${|} ${ExitDo} ${|}
    ; One parameter, up to the next space (or quote to quote).
    StrCpy $R4 $R1
    StrCpy $R3 $R0 1 $R1
    ${If} $R3 == '"'
      IntOp $R4 $R4 + 1
      ${Do}
        StrCpy $R3 $R0 1 $R4
        IntOp $R4 $R4 + 1
        ${IfThen} $R3 == '"' ${|} ${ExitDo} ${|}
        ${IfThen} $R4 > $R2 ${|} ${ExitDo} ${|}
      ${Loop}
    ${Else}
      ${Do}
        StrCpy $R3 $R0 1 $R4
        ${IfThen} $R3 == " " ${|} ${ExitDo} ${|}
        ${IfThen} $R4 >= $R2 ${|} ${ExitDo} ${|}
        IntOp $R4 $R4 + 1
      ${Loop}
    ${EndIf}
    IntOp $R5 $R4 - $R1
    StrCpy $R6 $R0 $R5 $R1
    StrCpy $R1 $R4
    ${If} $R6 == "/S"
      ; NSIS itself reads it.
    ${ElseIf} $R6 == "/NCRC"
    ${ElseIf} $R6 == "/P"
      StrCpy $Passive 1
    ${ElseIf} $R6 == "/UPDATE"
      StrCpy $Updating 1
    ${ElseIf} $R6 == "/R"
      StrCpy $Relaunch 1
    ${ElseIf} $R6 == "/ARGS"
      IntOp $R1 $R1 + 1
      StrCpy $HandedOn $R0 "" $R1
      ${ExitDo}
    ${ElseIf} $R6 == "/?"
    ${OrIf} $R6 == "--help"
    ${OrIf} $R6 == "/HELP"
      Call ShowHelp
      SetErrorLevel 0
      Quit
    ${ElseIf} $R6 == "/UNINSTALL"
    ${OrIf} $R6 == "--uninstall"
    ${OrIf} $R6 == "/PURGE"
    ${OrIf} $R6 == "--purge"
      MessageBox MB_ICONSTOP|MB_OK "${PRODUCT} setup: the setup program installs; uninstall.exe in the install folder removes ${PRODUCT} (also: Settings > Apps)" /SD IDOK
      SetErrorLevel 2
      Quit
    ${Else}
      StrCpy $R3 $R6 3
      ${If} $R3 == "/D="
        ; NSIS itself reads it: the rest of the line.
        ${ExitDo}
      ${EndIf}
      MessageBox MB_ICONSTOP|MB_OK "${PRODUCT} setup: unknown parameter '$R6' (parameters: /S /P /UPDATE /R /ARGS ... /D=FOLDER; /? says what each does)" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${Loop}
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
  ${If} $Updating == 1
    Push "started by the program to update it"
    Call DiagnoseLine
  ${EndIf}
  Call CheckWebView2Runtime
  ; An update goes where the program is installed, whatever else the command line says: NSIS
  ; reads "/D=" out of any argument handed on unquoted inside another's quotes.
  ${If} $Updating == 1
    ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $R0 != ""
      StrCpy $INSTDIR $R0
    ${Else}
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${IDENTIFIER}"
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Install"
  SetShellVarContext current
  !insertmacro LOG "installing ${PRODUCT} ${VERSION} into $INSTDIR"
  ; A folder that holds files, but no marker of ours, is someone else's: nothing goes into it.
  ${If} ${FileExists} "$INSTDIR\*.*"
    Call MarkedFolder
    Pop $0
    ${If} $0 = 0
      FindFirst $1 $2 "$INSTDIR\*.*"
      StrCpy $3 0
      ${DoWhile} $2 != ""
        ${If} $2 != "."
        ${AndIf} $2 != ".."
          StrCpy $3 1
          ${ExitDo}
        ${EndIf}
        FindNext $1 $2
      ${Loop}
      FindClose $1
      ${If} $3 = 1
        !insertmacro FAIL 2 "'$INSTDIR' already holds files that this setup program did not install; choose a new or empty folder"
      ${EndIf}
    ${EndIf}
  ${EndIf}

  !insertmacro REPLACING_A_NEWER_VERSION

  ; Windows does not let the files of a running program be replaced. The updating program ends
  ; right after it started this one, and any other copy must end too; otherwise nothing is
  ; changed while one runs.
  Push 0
  Call RunningFromFolder
  Pop $0
  ${If} $0 > 0
  ${AndIf} $Updating == 1
    !insertmacro LOG "waiting for the program to end ($0 processes)"
    Push ${UPDATE_WAIT_MS}
    Call RunningFromFolder
    Pop $0
  ${EndIf}
  ${If} $0 > 0
    !insertmacro FAIL 1 "${PRODUCT} runs from $INSTDIR; close it and run the setup program again"
  ${EndIf}

  ; The thin setup program brings no node.exe: the installed one must be the build it needs,
  ; hashed now, before anything changes. Otherwise nothing is installed, and the record that made
  ; the program take the thin release goes, so that its next update takes the full one.
  !if "${SETUP_KIND}" == "thin"
    Push "$INSTDIR\${RUNTIME}"
    Call FileSha256
    Pop $0
    ${If} $0 != "${NODE_SHA256}"
      Delete "$INSTDIR\${NODE_RECORD}"
      ${If} $0 == ""
        StrCpy $0 "no readable ${RUNTIME}"
      ${Else}
        StrCpy $0 "${RUNTIME} sha256 $0"
      ${EndIf}
      !insertmacro FAIL 1 "this thin setup program needs the installed Node.js build sha256 ${NODE_SHA256}, but $INSTDIR holds $0; nothing was installed (the full setup program brings the build)"
    ${EndIf}
  !endif

  SetOverwrite try
  !insertmacro NIMBREL_INSTALL_FILES
  SetOutPath "$INSTDIR"
  ClearErrors
  FileOpen $0 "$INSTDIR\${MARKER}" w
  FileWriteUTF16LE $0 "${IDENTIFIER}$\r$\n"
  FileClose $0
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    !insertmacro FAIL 1 "cannot write the marker or the uninstaller into $INSTDIR"
  ${EndIf}
  ; What the program compares its node.exe with before it takes a thin release. Without the
  ; record it takes the full one.
  Delete "$INSTDIR\${NODE_RECORD}"
  Push "$INSTDIR\${RUNTIME}"
  Call FileIdentity
  Pop $1
  ${If} $1 != ""
    CreateDirectory "$INSTDIR\.setup"
    ClearErrors
    FileOpen $0 "$INSTDIR\${NODE_RECORD}" w
    ${IfNot} ${Errors}
      FileWrite $0 "${NODE_SHA256} $1$\n"
      FileClose $0
    ${EndIf}
  ${EndIf}

  ; The entry of the system's list of programs.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Comments" "${DESCRIPTION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}

  ; The URL scheme, for this user: links of it start the program with the link as argument.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${PROGRAM}",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${PROGRAM}" "%1"'
  ; SHCNE_ASSOCCHANGED: the shell reads its associations again.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  !insertmacro LOG "installed ${PRODUCT} ${VERSION} into $INSTDIR"
  ; An earlier failure no longer holds anything up.
  Delete "${FAILURE_RECORD}"
  ${If} $Updating == 0
    !insertmacro SAY_HOW_TO_START_AND_REMOVE
  ${EndIf}
  ${If} $Relaunch == 1
    SetOutPath "$INSTDIR"
    Exec `"$INSTDIR\${PROGRAM}" $HandedOn`
  ${EndIf}
SectionEnd

Function un.onInit
  StrCpy $Passive 0
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.MarkedFolder
  Pop $0
  ${If} $0 = 0
    !insertmacro FAIL 2 "'$INSTDIR' is no installation of this setup program (it lacks the marker ${MARKER}); nothing was removed"
  ${EndIf}
  Push 0
  Call un.RunningFromFolder
  Pop $0
  ${If} $0 > 0
    !insertmacro FAIL 1 "${PRODUCT} runs from '$INSTDIR'; close it, then uninstall again; nothing was removed"
  ${EndIf}

  ; What this install registered, each only while it names this folder.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == "$INSTDIR"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${PROGRAM}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
  ${EndIf}

  !insertmacro NIMBREL_REMOVE_FILES
  Delete "$INSTDIR\${NODE_RECORD}"
  RMDir "$INSTDIR\.setup"
  Delete "$INSTDIR\uninstall.exe"
  ; The marker last, so that an uninstall stopped half-way can be run again.
  Delete "$INSTDIR\${MARKER}"
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\*.*"
    !insertmacro LOG "uninstalled ${PRODUCT} from $INSTDIR; left the files in it that it did not install"
  ${Else}
    !insertmacro LOG "uninstalled ${PRODUCT} from $INSTDIR; the user's data is kept"
  ${EndIf}
SectionEnd
