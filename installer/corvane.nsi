; The Corvane installer. makensis -DBIN_DIR=<folder with the built files> -DOUT_FILE=<setup.exe>
;   -DPRODUCT_VERSION=5.0.7.0 corvane.nsi
; Installs for all users into Program Files; its uninstaller removes exactly what the installer put there and
; leaves the program's settings, log and safety copies alone (they hold what an activation moved aside).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!ifndef BIN_DIR
  !error "BIN_DIR must name the folder that holds Corvane.exe, WinSparkle.dll and Manual.pdf"
!endif
!ifndef OUT_FILE
  !define OUT_FILE "CorvaneSetup.exe"
!endif
!ifndef PRODUCT_VERSION
  !error "PRODUCT_VERSION must be given"
!endif

!define PRODUCT_NAME "Corvane"
!define PUBLISHER "Tarnwick"
; This generation's own uninstall entry. The earlier generation's installer used another product code, which the
; program looks for to refuse running beside it: that code must never be written here.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\{3F6B2D8E-91C4-4A7B-B5E2-7C0D19A4F6E3}"
!define SETTINGS_KEY "Software\Tarnwick\Corvane"

Name "${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PUBLISHER}\${PRODUCT_NAME}"
BrandingText "${PUBLISHER} ${PRODUCT_NAME} ${PRODUCT_VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT_NAME} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 ${PUBLISHER}. All rights reserved."

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\Corvane.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\Manual.pdf"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the user manual"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Corvane" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${BIN_DIR}\Corvane.exe"
  File "${BIN_DIR}\WinSparkle.dll"
  File "${BIN_DIR}\Manual.pdf"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The shortcut's working folder is the install folder (the current output path): the program opens
  ; .\Manual.pdf relative to it.
  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\Corvane.exe" "" "$INSTDIR\Corvane.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Corvane.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  ; Uninstalling while a target is active would leave every other simulator pointing at it, with no program
  ; left to put them back.
  ReadRegDWORD $0 HKLM "${SETTINGS_KEY}" "TargetActive"
  ${If} $0 <> 0
    MessageBox MB_OK|MB_ICONSTOP "A target simulator is active. Start Corvane and deactivate it before you uninstall Corvane." /SD IDOK
    Abort
  ${EndIf}
  ; A run that was cut off left the simulators half changed: only Corvane's next start puts them back.
  ReadRegStr $0 HKLM "${SETTINGS_KEY}" "RunUnderway"
  ${If} $0 != ""
    MessageBox MB_OK|MB_ICONSTOP "Corvane's last run did not finish. Start Corvane first: it puts your simulators back. Then uninstall Corvane." /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Delete "$INSTDIR\Corvane.exe"
  Delete "$INSTDIR\WinSparkle.dll"
  Delete "$INSTDIR\Manual.pdf"
  Delete "$INSTDIR\Uninstall.exe"
  ; Without /r: a folder that still holds something the installer did not put there stays.
  RMDir "$INSTDIR"
  ; The maker's folder only when the installer made it, that is for the default install folder.
  ${If} "$INSTDIR" == "$PROGRAMFILES64\${PUBLISHER}\${PRODUCT_NAME}"
    RMDir "$PROGRAMFILES64\${PUBLISHER}"
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
