; The Windows installer: makensis -DVERSION=x.y.z -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe>
; Shows the licence (STAGE\LICENSE.txt), then installs both programs into Program Files\Sorvel for
; all users: it registers an uninstaller in Add/Remove Programs and the .sva file type with the
; Explorer verbs "Extract here" and "List contents" in HKLM, and adds the folder to the PATH of the
; same scope, the system's (HKLM). /S installs silently. The uninstaller takes away the programs, the
; verbs and the PATH entry that the installer added, nothing else.
Unicode true
Target amd64-unicode
!include LogicLib.nsh
!include WinMessages.nsh
!include StrFunc.nsh
${StrStr}
${UnStrStr}
${UnStrRep}

!define PRODUCT "Sorvel"
!define PROGID "Sorvel.Archive"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Sorvel"
; The system's environment: the PATH of every user, as the verbs are every user's (HKLM).
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

; The licence page: the project's MIT licence, which asks nothing of whoever installs it, so the
; page goes on with "Next"; the third-party notices are installed beside the programs.
LicenseData "${STAGE}\LICENSE.txt"
LicenseText "Sorvel is free software under the MIT licence below. The libraries linked into it keep \
their own licences, given in THIRD-PARTY-NOTICES.txt in the installation folder." "&Next >"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Sorvel"
  SetRegView 64
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\sorvel.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; The file type and its verbs, each running the programs in a console window of its own.
  WriteRegStr HKLM "Software\Classes\.sva" "" "${PROGID}"
  WriteRegStr HKLM "Software\Classes\${PROGID}" "" "Sorvel archive"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\extract" "" "Extract here"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\extract\command" "" \
    '"$SYSDIR\cmd.exe" /c ""$INSTDIR\sorvel-extract-here.cmd" "%1""'
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\list" "" "List contents"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\list\command" "" \
    '"$SYSDIR\cmd.exe" /c ""$INSTDIR\sorvel.exe" list "%1" & pause"'

  ; The folder on the system's PATH, unless it is there already; noted, so that the uninstaller
  ; takes away only an entry it finds the installer made. A PATH that cannot be read whole (none,
  ; or too long for the installer's strings) is left as it is rather than cut short.
  ClearErrors
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  StrLen $2 "$0;$INSTDIR"
  ${If} ${Errors}
  ${OrIf} $0 == ""
  ${OrIf} $2 >= ${NSIS_MAX_STRLEN}
    DetailPrint "PATH not changed: it could not be read whole; add $INSTDIR to it by hand"
  ${Else}
    ${StrStr} $1 ";$0;" ";$INSTDIR;"
    ${If} $1 == ""
      WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0;$INSTDIR"
      WriteRegStr HKLM "${UNINSTALL_KEY}" "AddedToPath" "$INSTDIR"
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
    ${EndIf}
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetRegView 64
  ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $2 != ""
    ClearErrors
    ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
    StrLen $3 ";$0;"
    ${IfNot} ${Errors}
    ${AndIf} $3 < ${NSIS_MAX_STRLEN}
      ; The entry taken out wherever it stands: ";PATH;" made of the value, the entry replaced by
      ; one separator, then the separators added at the ends dropped.
      ${UnStrRep} $1 ";$0;" ";$2;" ";"
      StrCpy $1 $1 "" 1
      StrCpy $1 $1 -1
      ${If} $1 != $0
      ${AndIf} $1 != ""
        WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$1"
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=2000
      ${EndIf}
    ${EndIf}
  ${EndIf}

  ; The file type, unless another program has taken it over since.
  ReadRegStr $0 HKLM "Software\Classes\.sva" ""
  ${If} $0 == "${PROGID}"
    DeleteRegKey HKLM "Software\Classes\.sva"
  ${EndIf}
  DeleteRegKey HKLM "Software\Classes\${PROGID}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  Delete "$INSTDIR\uninstall.exe"
  !include "${STAGE_LIST}"
  RMDir "$INSTDIR"
SectionEnd
