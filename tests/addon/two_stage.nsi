; A test installer in two stages: it extracts the aircraft installer, starts it and exits at once, so only a wait for
; every process it started sees the second stage's work.
;   makensis -DSTAGE2=<fsx_aircraft.exe> -DOUT_FILE=<exe> two_stage.nsi

Unicode true
Target amd64-unicode
RequestExecutionLevel admin
SetCompress off

!ifndef STAGE2
  !error "STAGE2 must name the aircraft installer"
!endif
!ifndef OUT_FILE
  !define OUT_FILE "two_stage.exe"
!endif

Name "Test Cub, two stages"
OutFile "${OUT_FILE}"
InstallDir "$TEMP\corvane-two-stage"
ShowInstDetails nevershow

Section
  SetOutPath "$INSTDIR"
  File "/oname=stage2.exe" "${STAGE2}"
  ; The second stage waits before it writes, so this stage is long gone by then.
  Exec '"$INSTDIR\stage2.exe" /S /DELAY=2000'
SectionEnd
