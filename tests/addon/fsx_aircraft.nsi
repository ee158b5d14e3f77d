; A test add-on that knows only Flight Simulator X: it reads FSX's location from the registry, as add-on installers
; do, and puts an aircraft and a scenery file under it, with an uninstall entry of its own.
;   makensis -DOUT_FILE=<exe> fsx_aircraft.nsi
; Options: /S silent; /DELAY=<ms> waits before it writes anything; /APPDATA also writes into FSX's roaming folder.

Unicode true
Target amd64-unicode
RequestExecutionLevel admin
SetCompress off

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!ifndef OUT_FILE
  !define OUT_FILE "fsx_aircraft.exe"
!endif

Name "Test Cub"
OutFile "${OUT_FILE}"
InstallDir "$TEMP"
ShowInstDetails nevershow

!define FSX_KEY "Software\Microsoft\Microsoft Games\Flight Simulator\10.0"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane Test Cub"

Section
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/DELAY=" $R1
  ${IfNot} ${Errors}
    Sleep $R1
  ${EndIf}

  ; FSX is a 32-bit program: its key lives in the 32-bit view.
  SetRegView 32
  ReadRegStr $0 HKLM "${FSX_KEY}" "SetupPath"
  ${If} $0 == ""
    SetErrorLevel 3
    Abort "Flight Simulator X is not installed."
  ${EndIf}
  StrCpy $1 $0 1 -1
  ${If} $1 == "\"
    StrCpy $0 $0 -1
  ${EndIf}

  SetOutPath "$0\SimObjects\Airplanes\Test Cub"
  FileOpen $2 "$0\SimObjects\Airplanes\Test Cub\aircraft.cfg" w
  FileWrite $2 "[fltsim.0]$\r$\ntitle=Test Cub$\r$\nsim=TestCub$\r$\n"
  FileClose $2
  SetOutPath "$0\Scenery\World\scenery"
  FileOpen $2 "$0\Scenery\World\scenery\testcub.bgl" w
  FileWrite $2 "test cub scenery"
  FileClose $2

  ClearErrors
  ${GetOptions} $R0 "/APPDATA" $R1
  ${IfNot} ${Errors}
    SetShellVarContext current
    CreateDirectory "$APPDATA\Microsoft\FSX"
    FileOpen $2 "$APPDATA\Microsoft\FSX\testcub.cfg" w
    FileWrite $2 "[testcub]$\r$\n"
    FileClose $2
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Test Cub for FSX"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Corvane tests"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$0\SimObjects\Airplanes\Test Cub"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" "$0\SimObjects\Airplanes\Test Cub\uninstall.exe"
SectionEnd
