; The installer of DI Dovivi for Windows, made by scripts/windows-package with NSIS:
;   makensis -DVERSION=1.0.4 -DSTAGE=<folder laid out as installed> -DFILES=<files.nsh> -DOUTFILE=<exe>
; FILES lists what STAGE holds, so that the uninstaller removes exactly what was installed.
;
; For the user who runs it, without administrator rights, into
; %LOCALAPPDATA%\Programs\DI Dovivi; for everyone on the machine, into Program Files, when asked
; on its page or with /ALLUSERS (which needs the installer run as administrator). /S installs
; silently, /DESKTOP adds the desktop shortcut, /D=FOLDER (last) chooses the folder.
; The uninstaller keeps the user's data folder (%LOCALAPPDATA%\do2vur) unless its page is
; ticked or /REMOVEDATA is given.

; A 64-bit installer for a 64-bit program: it also runs where 32-bit programs cannot (a
; 64-bit-only Wine among them).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include x64.nsh

!define PRODUCT "DI Dovivi"
!define PUBLISHER "KAROVA"
!define APP_ID "KAROVA.DIDovivi"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\DIDovivi"
!define PROJECT_CLASS "DIDovivi.Project"
!define DRAWING_CLASS "DIDovivi.Drawing"
!define WEBSITE "https://karova.vn"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir ""
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1066 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1066 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1066 "FileDescription" "Cài đặt ${PRODUCT}"
VIAddVersionKey /LANG=1066 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1066 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1066 "LegalCopyright" "© 2025 ${PUBLISHER}"

!define MUI_ICON "${STAGE}\assets\app.ico"
!define MUI_UNICON "${STAGE}\assets\app.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\didovivi.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Mở ${PRODUCT} ngay"

Var AllUsers     ; 1: for everyone, into Program Files
Var IsAdmin      ; 1 when the installer runs with administrator rights
Var ModeMine
Var ModeAll

!insertmacro MUI_PAGE_WELCOME
Page custom ModePage ModePageLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Vietnamese"

; ---------------------------------------------------------------------------------------------
; Who the program is installed for

!macro UseMode
  ${If} $AllUsers == 1
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
!macroend

Function DefaultFolder
  ${If} $AllUsers == 1
    StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
  ${Else}
    StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT}"
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------------------------------------
; Shortcuts carry the program's taskbar identity, so that a pinned button and the running
; window are one button.

!define CLSID_ShellLink "{00021401-0000-0000-C000-000000000046}"
!define IID_IShellLinkW "{000214F9-0000-0000-C000-000000000046}"
!define IID_IPersistFile "{0000010b-0000-0000-C000-000000000046}"
!define IID_IPropertyStore "{886d8eeb-8cf2-4446-8d02-cdba1dbdcf99}"
!define PKEY_AppUserModel_ID "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}"

; Sets System.AppUserModel.ID of the shortcut $0 to APP_ID. A failure leaves an ordinary
; shortcut, which still works.
Function SetShortcutAppId
  System::Call "ole32::CoCreateInstance(g '${CLSID_ShellLink}', p 0, i 1, g '${IID_IShellLinkW}', *p .r1) i .r9"
  ${If} $9 != 0
    Return
  ${EndIf}
  System::Call "$1->0(g '${IID_IPersistFile}', *p .r2) i .r9"          ; QueryInterface
  ${If} $9 == 0
    System::Call "$2->5(w r0, i 2) i .r9"                               ; IPersistFile::Load, read/write
    ${If} $9 == 0
      System::Call "$1->0(g '${IID_IPropertyStore}', *p .r3) i .r9"
      ${If} $9 == 0
        System::Call "*(&g16 '${PKEY_AppUserModel_ID}', i 5) p .r4"    ; PROPERTYKEY
        System::Call "*(&i2 31, &i2 0, &i2 0, &i2 0, w '${APP_ID}', p 0) p .r5"  ; PROPVARIANT, VT_LPWSTR
        System::Call "$3->6(p r4, p r5) i .r9"                          ; IPropertyStore::SetValue
        ${If} $9 == 0
          System::Call "$3->7() i .r9"                                   ; Commit
          System::Call "$2->6(p 0, i 1) i .r9"                           ; IPersistFile::Save
        ${EndIf}
        System::Free $4
        System::Free $5
        System::Call "$3->2()"                                           ; Release
      ${EndIf}
    ${EndIf}
    System::Call "$2->2()"
  ${EndIf}
  System::Call "$1->2()"
FunctionEnd

!macro Shortcut path
  CreateShortCut "${path}" "$INSTDIR\didovivi.exe" "" "$INSTDIR\didovivi.exe" 0 SW_SHOWNORMAL "" "${PRODUCT} – bản đồ quy hoạch trên ảnh vệ tinh"
  StrCpy $0 "${path}"
  Call SetShortcutAppId
!macroend

!macro OpenWith ext
  WriteRegStr SHCTX "Software\Classes\${ext}\OpenWithProgids" "${DRAWING_CLASS}" ""
  WriteRegStr SHCTX "Software\Classes\Applications\didovivi.exe\SupportedTypes" "${ext}" ""
!macroend

!macro un.OpenWith ext
  DeleteRegValue SHCTX "Software\Classes\${ext}\OpenWithProgids" "${DRAWING_CLASS}"
  DeleteRegKey /ifempty SHCTX "Software\Classes\${ext}\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "Software\Classes\${ext}"
!macroend

; ---------------------------------------------------------------------------------------------
; Sections

Section "${PRODUCT}" SecProgram
  SectionIn RO
  ; Over an installed version: its uninstaller removes its files first (keeping the user's
  ; data), so nothing of the old version stays behind.
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    ExecWait '"$INSTDIR\uninstall.exe" /S /UPGRADE _?=$INSTDIR'
  ${EndIf}
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  !insertmacro Shortcut "$SMPROGRAMS\${PRODUCT}.lnk"

  ; Windows' list of installed programs
  ${If} $AllUsers == 1
    StrCpy $1 "/ALLUSERS"
  ${Else}
    StrCpy $1 ""
  ${EndIf}
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\didovivi.exe,0"
  WriteRegStr SHCTX "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINST_KEY}" "URLInfoAbout" "${WEBSITE}"
  WriteRegStr SHCTX "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" $1'
  WriteRegStr SHCTX "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S $1'
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $2 $3 $4
  IntFmt $2 "0x%08X" $2
  WriteRegDWORD SHCTX "${UNINST_KEY}" "EstimatedSize" $2

  ; .ztd projects open with the program; drawings offer it under "Open with" without becoming
  ; its own.
  WriteRegStr SHCTX "Software\Classes\.ztd" "" "${PROJECT_CLASS}"
  WriteRegStr SHCTX "Software\Classes\${PROJECT_CLASS}" "" "Dự án ${PRODUCT}"
  WriteRegStr SHCTX "Software\Classes\${PROJECT_CLASS}" "AppUserModelID" "${APP_ID}"
  WriteRegStr SHCTX "Software\Classes\${PROJECT_CLASS}\DefaultIcon" "" "$INSTDIR\didovivi.exe,0"
  WriteRegStr SHCTX "Software\Classes\${PROJECT_CLASS}\shell\open\command" "" '"$INSTDIR\didovivi.exe" "%1"'
  WriteRegStr SHCTX "Software\Classes\${DRAWING_CLASS}" "" "Bản vẽ mở bằng ${PRODUCT}"
  WriteRegStr SHCTX "Software\Classes\${DRAWING_CLASS}" "AppUserModelID" "${APP_ID}"
  WriteRegStr SHCTX "Software\Classes\${DRAWING_CLASS}\DefaultIcon" "" "$INSTDIR\didovivi.exe,0"
  WriteRegStr SHCTX "Software\Classes\${DRAWING_CLASS}\shell\open\command" "" '"$INSTDIR\didovivi.exe" "%1"'
  WriteRegStr SHCTX "Software\Classes\Applications\didovivi.exe" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr SHCTX "Software\Classes\Applications\didovivi.exe\shell\open\command" "" '"$INSTDIR\didovivi.exe" "%1"'
  !insertmacro OpenWith ".dxf"
  !insertmacro OpenWith ".dgn"
  !insertmacro OpenWith ".dwg"
  WriteRegStr SHCTX "Software\Classes\Applications\didovivi.exe\SupportedTypes" ".ztd" ""
  System::Call "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"  ; SHCNE_ASSOCCHANGED
SectionEnd

Section /o "Lối tắt trên màn hình" SecDesktop
  !insertmacro Shortcut "$DESKTOP\${PRODUCT}.lnk"
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "Chương trình, công cụ dòng lệnh, hướng dẫn và lối tắt trong menu Start; file .ztd mở bằng ${PRODUCT}."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "Thêm biểu tượng ${PRODUCT} lên màn hình."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} cần Windows 64-bit." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    StrCpy $IsAdmin 1
  ${Else}
    StrCpy $IsAdmin 0
  ${EndIf}

  ${GetParameters} $R0
  StrCpy $AllUsers 0
  ClearErrors
  ${GetOptions} $R0 "/ALLUSERS" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
  ${Else}
    ; An upgrade goes where the installed version is, for whomever it was installed.
    ReadRegStr $R2 HKLM "${UNINST_KEY}" "InstallLocation"
    ReadRegStr $R3 HKCU "${UNINST_KEY}" "InstallLocation"
    ${If} $R3 == ""
    ${AndIf} $R2 != ""
    ${AndIf} $IsAdmin == 1
      StrCpy $AllUsers 1
    ${EndIf}
  ${EndIf}
  ${If} $AllUsers == 1
  ${AndIf} $IsAdmin != 1
    MessageBox MB_ICONSTOP "Cài cho mọi người dùng cần quyền quản trị: hãy chạy trình cài đặt bằng “Run as administrator”, hoặc cài riêng cho bạn." /SD IDOK
    SetErrorLevel 740
    Abort
  ${EndIf}
  !insertmacro UseMode

  ClearErrors
  ${GetOptions} $R0 "/DESKTOP" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}

  ${If} $INSTDIR == ""  ; no /D=
    ReadRegStr $R4 SHCTX "${UNINST_KEY}" "InstallLocation"
    ${If} $R4 != ""
      StrCpy $INSTDIR $R4
    ${Else}
      Call DefaultFolder
    ${EndIf}
  ${EndIf}
FunctionEnd

Function ModePage
  !insertmacro MUI_HEADER_TEXT "Cài đặt cho ai" "Chọn người dùng được dùng ${PRODUCT} trên máy này."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateRadioButton} 0 10u 100% 14u "Chỉ cho tôi (không cần quyền quản trị)"
  Pop $ModeMine
  ${NSD_CreateRadioButton} 0 30u 100% 14u "Cho mọi người dùng trên máy này (cần quyền quản trị)"
  Pop $ModeAll
  ${If} $IsAdmin != 1
    EnableWindow $ModeAll 0
    ${NSD_CreateLabel} 12u 48u 95% 24u "Để cài cho mọi người dùng, hãy đóng trình cài đặt và chạy lại bằng “Run as administrator”."
    Pop $0
  ${EndIf}
  ${If} $AllUsers == 1
    ${NSD_Check} $ModeAll
  ${Else}
    ${NSD_Check} $ModeMine
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ModePageLeave
  ${NSD_GetState} $ModeAll $0
  ${If} $0 == ${BST_CHECKED}
    ${If} $AllUsers != 1
      StrCpy $AllUsers 1
      Call DefaultFolder
    ${EndIf}
  ${ElseIf} $AllUsers == 1
    StrCpy $AllUsers 0
    Call DefaultFolder
  ${EndIf}
  !insertmacro UseMode
FunctionEnd


; ---------------------------------------------------------------------------------------------
; Uninstaller

Var Upgrading

Section "un.${PRODUCT}" SecUnProgram
  SectionIn RO
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  ${If} $Upgrading == 1
    Return
  ${EndIf}
  ReadRegStr $0 SHCTX "Software\Classes\.ztd" ""
  ${If} $0 == "${PROJECT_CLASS}"
    DeleteRegValue SHCTX "Software\Classes\.ztd" ""
    DeleteRegKey /ifempty SHCTX "Software\Classes\.ztd"
  ${EndIf}
  DeleteRegKey SHCTX "Software\Classes\${PROJECT_CLASS}"
  DeleteRegKey SHCTX "Software\Classes\${DRAWING_CLASS}"
  DeleteRegKey SHCTX "Software\Classes\Applications\didovivi.exe"
  !insertmacro un.OpenWith ".dxf"
  !insertmacro un.OpenWith ".dgn"
  !insertmacro un.OpenWith ".dwg"
  DeleteRegKey SHCTX "${UNINST_KEY}"
  System::Call "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"
SectionEnd

; The data folder belongs to the user who runs the uninstaller (per-user, whoever installed).
Section /o "un.Dữ liệu của tôi (cài đặt, bộ nhớ đệm, nhật ký lỗi)" SecData
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\do2vur"
  !insertmacro UseMode
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecUnProgram} "Gỡ chương trình, lối tắt và liên kết file."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecData} "Xóa cả thư mục dữ liệu %LOCALAPPDATA%\do2vur: cài đặt, bộ nhớ đệm bản vẽ, ảnh nền và nhật ký lỗi."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  SetRegView 64
  ${GetParameters} $R0
  StrCpy $AllUsers 0
  ClearErrors
  ${GetOptions} $R0 "/ALLUSERS" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
  ${EndIf}
  !insertmacro UseMode
  StrCpy $Upgrading 0
  ClearErrors
  ${GetOptions} $R0 "/UPGRADE" $R1
  ${IfNot} ${Errors}
    StrCpy $Upgrading 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/REMOVEDATA" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

