; The setup of Pendulark for 64-bit Windows (makensis, from cmake/windows.cmake).
; Defined on the command line: VERSION, STAGE (the stripped files that ship), FILES
; (the lists of them, installer/package.cmake), DEFSET (the marker file) and OUTFILE.
;
; Silent: Setup.exe /S [/SERVICE] [/D=FOLDER]   (/D= last, without quotes)
; Exit codes: 0 done, 1 cancelled, 2 failed (the program files or the service).
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh
!include nsDialogs.nsh
!include ${FILES}

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pendulark"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SERVICE "pendulark"
!define UNINSTALLER "Uninstall.exe"
; Owner Administrators, and only Administrators and SYSTEM may change anything: the
; service runs the program as SYSTEM, and the program refuses a service whose file
; or folder anyone else could change. Users read and run it.
!define FOLDER_SECURITY "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
!define FILE_SECURITY "O:BAG:SYD:PAI(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)"

Name "Pendulark ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Pendulark"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "Pendulark"
VIAddVersionKey "CompanyName" "Brindlex"
VIAddVersionKey "FileDescription" "Pendulark ${VERSION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Brindlex"

Var serviceExisted   ; 1: a service was there before this setup ran
Var serviceStopped   ; 1: this setup stopped it to replace its files
Var ownFolder        ; 1: the folder is this program's (made by a setup of it)
Var removeData       ; 1: the user asked the uninstaller to remove the settings and log
Var removeDataBox

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.DataPage un.DataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; --- shared by the setup and the uninstaller ------------------------------------

; $0 := the service's state: 0 none, 1 stopped, 4 running (the manager's numbers).
!macro ServiceStateFunction prefix
Function ${prefix}ServiceState
    Push $1
    Push $2
    Push $3
    StrCpy $0 0
    System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p .r1'  ; SC_MANAGER_CONNECT
    ${If} $1 P<> 0
        System::Call 'advapi32::OpenServiceW(p r1, w "${SERVICE}", i 4) p .r2'  ; SERVICE_QUERY_STATUS
        ${If} $2 P<> 0
            StrCpy $0 1
            System::Call '*(i, i, i, i, i, i, i) p .r3'  ; SERVICE_STATUS
            System::Call 'advapi32::QueryServiceStatus(p r2, p r3) i .r0'
            ${If} $0 <> 0
                System::Call '*$3(i, i .r0)'
            ${Else}
                StrCpy $0 1
            ${EndIf}
            System::Free $3
            System::Call 'advapi32::CloseServiceHandle(p r2)'
        ${EndIf}
        System::Call 'advapi32::CloseServiceHandle(p r1)'
    ${EndIf}
    Pop $3
    Pop $2
    Pop $1
FunctionEnd

; Waits (at most 30 s) until the service is in the state on the stack, or gone
; when that is 0 (its process ends once it says stopped).
Function ${prefix}WaitForService
    Exch $4
    Push $5
    Push $0
    StrCpy $5 0
    ${Do}
        Call ${prefix}ServiceState
        ${If} $0 == $4
        ${OrIf} $0 == 0
        ${OrIf} $5 >= 300
            ${Break}
        ${EndIf}
        Sleep 100
        IntOp $5 $5 + 1
    ${Loop}
    Pop $0
    Pop $5
    Pop $4
FunctionEnd

; Waits (at most 10 s) until the file on the stack may be written: the process of a
; service that has just stopped may still hold its program a moment.
Function ${prefix}WaitForFile
    Exch $4
    Push $5
    Push $6
    StrCpy $5 0
    ${DoWhile} ${FileExists} $4
        ClearErrors
        FileOpen $6 $4 a
        ${IfNot} ${Errors}
            FileClose $6
            ${Break}
        ${EndIf}
        ${If} $5 >= 100
            ${Break}
        ${EndIf}
        Sleep 100
        IntOp $5 $5 + 1
    ${Loop}
    Pop $6
    Pop $5
    Pop $4
FunctionEnd

; The window holds the mutex "Pendulark.exe" while it runs, and its files cannot be
; replaced then: asks for it to be closed; a silent run gives up (exit code 2).
Function ${prefix}WaitForTheWindow
    Push $0
    Push $1
    ${Do}
        System::Call 'kernel32::OpenMutexW(i 0x100000, i 0, w "Pendulark.exe") p .r0 ?e'  ; SYNCHRONIZE
        Pop $1
        ${If} $0 P<> 0
            System::Call 'kernel32::CloseHandle(p r0)'
        ${ElseIf} $1 <> 5  ; ERROR_ACCESS_DENIED: it is there
            ${Break}
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Pendulark is running. Close it, then choose Retry." \
            /SD IDCANCEL IDRETRY retry
        DetailPrint "Pendulark is running"
        Abort
        retry:
    ${Loop}
    Pop $1
    Pop $0
FunctionEnd

; Runs the installed console program with the arguments on the stack; $0 := its exit
; code, $1 := what it said.
Function ${prefix}RunProgram
    Exch $2
    nsExec::ExecToStack '"$INSTDIR\pendulark-cli.exe" $2'
    Pop $0
    Pop $1
    DetailPrint "pendulark-cli $2: $1"
    Pop $2
FunctionEnd
!macroend
!insertmacro ServiceStateFunction ""
!insertmacro ServiceStateFunction "un."

; Gives the object a security descriptor of its own (no inherited entries).
!macro Secure path security
    System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${security}", i 1, *p .r1, p 0) i .r0'
    ${If} $0 <> 0
        System::Call 'advapi32::SetFileSecurityW(w "${path}", i 0x80000005, p r1) i .r0'  ; owner, DACL, protected
        System::Call 'kernel32::LocalFree(p r1)'
    ${EndIf}
    ${If} $0 == 0
        DetailPrint "Could not set who may change ${path}"
        SetErrorLevel 2
    ${EndIf}
!macroend
!macro SecureFile name
    !insertmacro Secure "$INSTDIR\${name}" "${FILE_SECURITY}"
!macroend

; A user's data files in the folder given (settings, log, server list, texts, trust).
!macro RemoveDataFiles folder
    ${If} "${folder}" != ""
        Delete "${folder}\zIdod.dat"
        Delete "${folder}\zIdod.dat.tmp*"
        Delete "${folder}\dLog.txt"
        Delete "${folder}\dLog.txt.tmp*"
        Delete "${folder}\dLogOld.txt"
        Delete "${folder}\Strings.txt"
        Delete "${folder}\Strings.txt.tmp*"
        Delete "${folder}\NtsTrust.pem"
        ${If} "${folder}" != "$INSTDIR"
            Delete "${folder}\ServFile.txt"
            Delete "${folder}\ServFile.txt.tmp*"
        ${EndIf}
    ${EndIf}
!macroend

; --- the setup --------------------------------------------------------------------

Section "Pendulark" SecProgram
    SectionIn RO
    Call WaitForTheWindow
    ; A folder that was there before and holds no earlier install may be the user's
    ; own: it keeps its access list (the program then says whether a service may run
    ; from there).
    StrCpy $ownFolder 1
    ${If} ${FileExists} "$INSTDIR\*.*"
    ${AndIfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
        StrCpy $ownFolder 0
    ${EndIf}
    SetOutPath "$INSTDIR"
    ; A service that runs the program of this folder stops while its files are
    ; replaced; the service section starts it again.
    Call ServiceState
    ${If} $0 <> 0
        StrCpy $serviceExisted 1
        ${If} $0 <> 1
        ${AndIf} ${FileExists} "$INSTDIR\pendulark-cli.exe"
            Push "--stop-service"
            Call RunProgram
            Push 1
            Call WaitForService
            Push "$INSTDIR\Pendulark.exe"
            Call WaitForFile
            StrCpy $serviceStopped 1
        ${EndIf}
    ${EndIf}

    ClearErrors
    !insertmacro PendularkFiles
    File "${DEFSET}"
    ; A server list edited here stays as it is.
    SetOverwrite off
    File "${STAGE}/ServFile.txt"
    SetOverwrite on
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    ${If} ${Errors}
        DetailPrint "Some files could not be written"
        SetErrorLevel 2
    ${EndIf}

    ${If} $ownFolder == 1
        !insertmacro Secure "$INSTDIR" "${FOLDER_SECURITY}"
    ${EndIf}
    !insertmacro PendularkSecureFiles
    !insertmacro SecureFile "DefSet.txt"
    !insertmacro SecureFile "ServFile.txt"
    !insertmacro SecureFile "${UNINSTALLER}"

    CreateShortcut "$SMPROGRAMS\Pendulark.lnk" "$INSTDIR\Pendulark.exe" "" "$INSTDIR\Pendulark.exe" 0 \
        SW_SHOWNORMAL "" "Internet time synchronisation"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Pendulark ${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Brindlex"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Pendulark.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Through the program, as its Options sheet does it: the program refuses a service
; whose file or folder others may change.
Section /o "Run as a service" SecService
    ${If} $serviceExisted != 1
        Push "--install-service"
        Call RunProgram
        ${If} $0 != 0
            MessageBox MB_OK|MB_ICONEXCLAMATION "The service was not installed:$\r$\n$1" /SD IDOK
            SetErrorLevel 2
            Return
        ${EndIf}
    ${EndIf}
    Push "--start-service"
    Call RunProgram
    ${If} $0 != 0
        MessageBox MB_OK|MB_ICONEXCLAMATION "The service did not start:$\r$\n$1" /SD IDOK
        SetErrorLevel 2
    ${EndIf}
    StrCpy $serviceStopped 0
SectionEnd

; A service stopped for the upgrade runs again, whatever the choice above.
Section "-restart"
    ${If} $serviceStopped == 1
        Push "--start-service"
        Call RunProgram
        ${If} $0 != 0
            SetErrorLevel 2
        ${EndIf}
    ${EndIf}
SectionEnd

Function .onInit
    SetShellVarContext all
    SetRegView 64
    ; The choice shows what runs now: an upgrade of a running service keeps it running.
    Call ServiceState
    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/SERVICE" $2
    ${If} $0 == 4
    ${OrIfNot} ${Errors}
        !insertmacro SelectSection ${SecService}
    ${EndIf}
FunctionEnd

; --- the uninstaller --------------------------------------------------------------

Section "-un.Pendulark"
    Call un.WaitForTheWindow
    ; The service first, by the program's own removal ("/z" stops it first).
    Call un.ServiceState
    ${If} $0 <> 0
    ${AndIf} ${FileExists} "$INSTDIR\pendulark-cli.exe"
        Push "/z"
        Call un.RunProgram
        Push 0
        Call un.WaitForService
        Push "$INSTDIR\Pendulark.exe"
        Call un.WaitForFile
    ${EndIf}
    !insertmacro PendularkRemoveFiles
    Delete "$INSTDIR\DefSet.txt"
    Delete "$INSTDIR\ServFile.txt"
    Delete "$INSTDIR\ServFile.txt.tmp*"
    Delete "$SMPROGRAMS\Pendulark.lnk"
    ; The start at log-on of the user who uninstalls, when it names this program.
    ReadRegStr $0 HKCU "${RUN_KEY}" "Pendulark.exe"
    ${If} $0 != ""
        StrLen $1 '"$INSTDIR\Pendulark.exe"'
        StrCpy $2 $0 $1
        ${If} $2 == '"$INSTDIR\Pendulark.exe"'
            DeleteRegValue HKCU "${RUN_KEY}" "Pendulark.exe"
        ${EndIf}
    ${EndIf}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; Only on the user's word: a silent uninstall shows no page and keeps them.
Function un.DataPage
    !insertmacro MUI_HEADER_TEXT "Settings and log" "Your settings and log stay unless you choose otherwise."
    nsDialogs::Create 1018
    Pop $0
    SetShellVarContext current
    ${NSD_CreateLabel} 0 0 100% 40u "Pendulark keeps your settings, your server list and its log in $APPDATA\Brindlex\Pendulark. They are kept for a later install of Pendulark."
    SetShellVarContext all
    Pop $0
    ${NSD_CreateCheckbox} 0 48u 100% 12u "&Remove my settings and log as well"
    Pop $removeDataBox
    nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
    ${NSD_GetState} $removeDataBox $removeData
FunctionEnd

Section "-un.data"
    ${If} $removeData != ${BST_CHECKED}
        Return
    ${EndIf}
    SetShellVarContext current
    !insertmacro RemoveDataFiles "$APPDATA\Brindlex\Pendulark"
    RMDir "$APPDATA\Brindlex\Pendulark"
    RMDir "$APPDATA\Brindlex"
    SetShellVarContext all
    ; The service's copy of them.
    ReadRegStr $0 HKU ".DEFAULT\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders" "AppData"
    ${If} $0 != ""
        !insertmacro RemoveDataFiles "$0\Brindlex\Pendulark"
        RMDir "$0\Brindlex\Pendulark"
        RMDir "$0\Brindlex"
    ${EndIf}
    ; And those beside the program (a copy without DefSet.txt, or on a removable drive).
    !insertmacro RemoveDataFiles "$INSTDIR"
SectionEnd

Section "-un.end"
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
SectionEnd

Function un.onInit
    SetShellVarContext all
    SetRegView 64
FunctionEnd
