; The per-user setup of the Windows program: no administrator rights, installed into
; %LOCALAPPDATA%\Programs\Tarnovel (the user's own, so the program can update itself there), a Start-menu
; shortcut carrying the program's AppUserModelID, an optional desktop shortcut, and an entry in the
; user's list of installed programs. The settings in %APPDATA%\Tarnovel are never touched.
;
;   makensis -DVERSION=1.7 -DEXE=Tarnovel.exe -DOUTFILE=Tarnovel-1.7-setup.exe [-DICON=tarnovel.ico]
;            [-DSIGN=COMMAND] packaging/windows/setup.nsi
;
; makensis works in the folder of this file: give EXE, OUTFILE and ICON as absolute paths.
; SIGN names a command that signs the file it is given in place (scripts/codesign-windows): the
; uninstaller and the setup are then signed as makensis writes them.
; The setup's own switches: /S silent, /DESKTOP the desktop shortcut also when silent, /D=FOLDER elsewhere.
; The file is UTF-8 with a byte-order mark, which makensis needs to read the Persian texts.

Unicode true
; The 64-bit setup: Debian's Wine runs 64-bit programs only.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!ifndef VERSION | EXE | OUTFILE
  !error "give -DVERSION=, -DEXE= and -DOUTFILE="
!endif

; The id the program sets for its windows: written once, in the program's source.
!searchparse /file "../../src/host/webview2/app_id.h" 'kAppUserModelId = L"' APP_ID '"'
!define PROGRAM "Tarnovel.exe"
!define SHORTCUT "Tarnovel (تارنول)"
!define PUBLISHER "Tarnovel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnovel"
; The WebView2 runtime's client id, under which its installer records the version (value pv).
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif

Name "Tarnovel"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tarnovel"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=0 "ProductName" "Tarnovel"
VIAddVersionKey /LANG=0 "FileDescription" "Tarnovel setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The Windows user's language picks one (English when it is neither).
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Farsi"

LangString SectionProgram ${LANG_ENGLISH} "Tarnovel"
LangString SectionProgram ${LANG_FARSI} "تارنول"
LangString SectionDesktop ${LANG_ENGLISH} "Desktop shortcut"
LangString SectionDesktop ${LANG_FARSI} "میان‌بر روی میز کار"
LangString Closing ${LANG_ENGLISH} "Closing Tarnovel..."
LangString Closing ${LANG_FARSI} "بستن تارنول..."
LangString StillRunning ${LANG_ENGLISH} "Tarnovel is still running. Close it, then choose Retry."
LangString StillRunning ${LANG_FARSI} "تارنول هنوز باز است. آن را ببندید و سپس «تلاش دوباره» را بزنید."
LangString NoWebView2 ${LANG_ENGLISH} "Tarnovel needs the Microsoft Edge WebView2 Runtime, which this computer does not have.$\r$\n$\r$\nOpen Microsoft's download page for it now?"
LangString NoWebView2 ${LANG_FARSI} "تارنول به Microsoft Edge WebView2 Runtime نیاز دارد که روی این رایانه نصب نیست.$\r$\n$\r$\nصفحهٔ دریافت آن در سایت مایکروسافت باز شود؟"

; Closes a copy of the program that runs from the install folder, for the installer and the uninstaller.
; A running program's file cannot be opened for writing. Its windows are asked to close first; after
; 5 s (at once when it has none) it is ended; after 15 s the user is asked (a silent run gives up, with exit status 2).
!macro CLOSE_RUNNING_COPY un
Function ${un}CloseRunningCopy
  StrCpy $R1 0
  ${DoWhile} ${FileExists} "$INSTDIR\${PROGRAM}"
    ClearErrors
    FileOpen $R0 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $R0
      ${Break}
    ${EndIf}
    ${If} $R1 = 0
      DetailPrint "$(Closing)"
      nsExec::Exec '"$SYSDIR\taskkill.exe" /im ${PROGRAM}'
      Pop $R0
      ; Nothing to ask (a copy without a window): ended at once.
      ${If} $R0 <> 0
        StrCpy $R1 19
      ${EndIf}
    ${ElseIf} $R1 = 20
      nsExec::Exec '"$SYSDIR\taskkill.exe" /f /im ${PROGRAM}'
      Pop $R0
    ${ElseIf} $R1 = 60
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" /SD IDCANCEL IDRETRY +3
        SetErrorLevel 2
        Quit
      StrCpy $R1 -1
    ${EndIf}
    Sleep 250
    IntOp $R1 $R1 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_COPY ""
!insertmacro CLOSE_RUNNING_COPY "un."

; Gives the shortcut on the stack the program's AppUserModelID (System.AppUserModel.ID), so that the
; taskbar groups its pinned icon with the program's windows. NSIS makes shortcuts without properties:
; the shell link's IPropertyStore is called through the System plug-in. A failure leaves a plain shortcut.
Function SetAppUserModelId
  Exch $R0
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  ; CLSID_ShellLink, as IPersistFile: loads the shortcut just made.
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, \
                g "{0000010B-0000-0000-C000-000000000046}", *p .r1) i .r0'
  ${If} $0 = 0
    System::Call '$1->5(w R0, i 2) i .r0'  ; IPersistFile::Load(path, STGM_READWRITE)
    ${If} $0 = 0
      System::Call '$1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r2) i .r0'  ; IPropertyStore
      ${If} $0 = 0
        ; PKEY_AppUserModel_ID, and a PROPVARIANT of type VT_LPWSTR (31) pointing at the id.
        System::Call '*(g "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r3'
        System::Call '*(&w64 "${APP_ID}") p .r5'
        System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r5, p 0) p .r4'
        System::Call '$2->6(p r3, p r4) i .r0'  ; SetValue
        ${If} $0 = 0
          System::Call '$2->7() i .r0'  ; Commit
        ${EndIf}
        ${If} $0 = 0
          System::Call '$1->6(p 0, i 1) i .r0'  ; IPersistFile::Save to the file it loaded
        ${EndIf}
        System::Free $3
        System::Free $4
        System::Free $5
        System::Call '$2->2()'
      ${EndIf}
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
  ${If} $0 <> 0
    DetailPrint "The shortcut $R0 has no AppUserModelID (error $0)"
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Pop $R0
FunctionEnd

; Whether the WebView2 runtime is installed, machine-wide (the 32-bit registry view on 64-bit Windows,
; or the only one) or for this user: pushes 1 or 0.
Function HasWebView2
  Push $0
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $0 0
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Exch $0
FunctionEnd

Section "$(SectionProgram)" SectionProgram
  SectionIn RO
  Call CloseRunningCopy
  SetOutPath "$INSTDIR"
  File "/oname=${PROGRAM}" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${SHORTCUT}.lnk" "$INSTDIR\${PROGRAM}"
  Push "$SMPROGRAMS\${SHORTCUT}.lnk"
  Call SetAppUserModelId

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${SHORTCUT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Without the runtime the program cannot show its window: say so, and offer Microsoft's page.
  Call HasWebView2
  Pop $0
  ${If} $0 = 0
    MessageBox MB_YESNO|MB_ICONINFORMATION "$(NoWebView2)" /SD IDNO IDNO +2
      ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
  ${EndIf}
SectionEnd

Section /o "$(SectionDesktop)" SectionDesktop
  CreateShortCut "$DESKTOP\${SHORTCUT}.lnk" "$INSTDIR\${PROGRAM}"
  Push "$DESKTOP\${SHORTCUT}.lnk"
  Call SetAppUserModelId
SectionEnd

Function .onInit
  ; The desktop shortcut of an earlier installation stays; /DESKTOP asks for it in a silent run.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOP" $1
  ${IfNot} ${Errors}
  ${OrIf} ${FileExists} "$DESKTOP\${SHORTCUT}.lnk"
    !insertmacro SelectSection ${SectionDesktop}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.CloseRunningCopy
  Delete "$SMPROGRAMS\${SHORTCUT}.lnk"
  Delete "$DESKTOP\${SHORTCUT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The web view's own data (its caches); backups in %LOCALAPPDATA%\Tarnovel and the settings stay.
  RMDir /r "$LOCALAPPDATA\Tarnovel\WebView2"
  RMDir "$LOCALAPPDATA\Tarnovel"
  ; Last, so that a folder gone means an uninstall done: the program, what an interrupted update may
  ; have left beside it, and the uninstaller itself.
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\${PROGRAM}.new"
  Delete "$INSTDIR\${PROGRAM}.old"
  Delete "$INSTDIR\update.bat"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
