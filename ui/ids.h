// Every window's control and command numbers and every template's name: the one
// table of them. The numbers are fixed: the templates (resources/ui/*.inc), the
// slot-to-control tables, the window tests and the accessibility bus see them, and
// one number may mean different controls in different windows. Never change or
// reuse a value; a name is only a spelling of its number. Code finds controls by name.
#pragma once

namespace pendulark::ui {

// Template names.
namespace templateName {
inline constexpr char mainDialog[] = "MAINDIALOG";
inline constexpr char aboutDialog[] = "1025";
inline constexpr char timeZoneDialog[] = "1001";
inline constexpr char prompt[] = "PROMPT";
inline constexpr char serversPage[] = "1026";
inline constexpr char autoPage[] = "1016";
inline constexpr char systemPage[] = "1028";
inline constexpr char miscPage[] = "1027";
}  // namespace templateName

// Command numbers of the main window (buttons, tray menu, keys, posted commands).
enum Command {
    cmdCheck = 1,
    cmdExit = 2,
    cmdCorrect = 3,
    cmdAbout = 5,
    cmdHelp = 6,
    cmdOptions = 101,
    cmdTimeZone = 1001,
    cmdResetAutoTimers = 1009,
    cmdShowWindow = 1010,  // the bus menu's first item: the window back from the tray
};

// Control numbers of MAINDIALOG.
enum Control {
    idCheck = 1,
    idCorrect = 3,
    idAbout = 5,
    idOptions = 101,
    idTimeZone = 1001,
    idStatus = 1000,
    idLocalClock = 1029,
    idServerClock = 1030,
    idComputerName = 1031,
    idServerName = 1032,
};

// The main window's timers.
inline constexpr int lateStartTimerId = 5;
inline constexpr int autoTimerId = 10;
inline constexpr int trayWatchTimerId = 11;
inline constexpr int outcomeWatchTimerId = 12;

// The About dialog (template 1025).
enum AboutControl {
    idAboutClose = 1,
    idAboutAction = 3,
    idAboutView = 1003,
    idAboutText = 1015,
    idAboutProduct = 1101,
    idAboutSubtitle = 1102,
};

// The time-zone dialog (template 1001).
enum TimeZoneControl {
    idZoneOk = 1,
    idZoneHelp = 6,
    idZoneName = 1028,
    idZonePhase = 1029,
    idZoneBias = 1033,
    idStandardName = 1040,
    idStandardDate = 1041,
    idStandardBias = 1042,
    idDaylightName = 1043,
    idDaylightDate = 1044,
    idDaylightBias = 1045,
    idZoneLock = 1046,
    idZoneNameLabel = 1214,
    idZonePhaseLabel = 1215,
    idZoneBiasLabel = 1216,
    idStandardGroup = 1217,
    idStandardNameLabel = 1218,
    idStandardDateLabel = 1219,
    idStandardBiasLabel = 1220,
    idDaylightGroup = 1221,
    idDaylightNameLabel = 1222,
    idDaylightDateLabel = 1223,
    idDaylightBiasLabel = 1224,
};

// The prompt; its two answers are also what it returns.
enum PromptControl {
    idPromptFirst = 1,
    idPromptSecond = 2,
    idPromptText = 1601,
};

}  // namespace pendulark::ui

namespace pendulark::options {

// The pages of the sheet, in their order.
enum Page : int { serversPageNo = 0, autoPageNo = 1, systemPageNo = 2, miscPageNo = 3, pageCount = 4 };

// Control numbers of the four Options pages.
enum Control : int {
    // Servers
    useList = 1035, manualA = 1036, manualB = 1037, serverBox = 1034, defaultOnly = 1004,
    editList = 1022, refreshList = 1027, scanButton = 1028, addressA = 1007, addressB = 1008,
    protocolBox = 1013, protocolLabel = 1200, agreeBox = 1060,
    // Auto
    autoSyncBox = 1016, autoSyncCountEdit = 1018, autoSyncSpin = 1010, autoSyncUnitBox = 1017,
    autoSyncReset = 1009, autoCheckBox = 1029, autoCheckCountEdit = 1033, autoCheckSpin = 1040,
    autoCheckUnitBox = 1041, autoCheckReset = 1042, autoSyncGroup = 1201, autoCheckGroup = 1202,
    // System
    rangeBox = 1030, rangeReset = 1031, rangeLowPicker = 1011, rangeHighPicker = 1023,
    rangeAutoResetBox = 1050, timeoutEdit = 1102, timeoutSpin = 1024, offsetDirectionBox = 1002,
    offsetEdit = 1003, offsetSpin = 1000, offsetMultiplierBox = 1101, desktopStartBox = 1020,
    programStartBox = 1032, installButton = 1051, runButton = 1052, startupGroup = 1203,
    rangeGroup = 1204, offsetGroup = 1205, timeoutGroup = 1206, serviceGroup = 1207,
    timeoutUnitLabel = 1208, rangeLowLabel = 1209, rangeHighLabel = 1210, desktopStartLabel = 1211,
    programStartLabel = 1212,
    // Misc
    noLogBox = 1001, logSyncsBox = 1043, logChecksBox = 1046, logErrorsBox = 1044,
    logServerBox = 1045, logOldBox = 1049, logResponseBox = 1048, logCorrectionBox = 1047,
    viewLog = 1012, minorBox = 1039, trayBox = 1019, residentBox = 1026, minimiseBox = 1021,
    onTopBox = 1015, timeServerBox = 1038, averageBox = 1014, defaultsButton = 7, helpButton = 6,
    logGroup = 1213,
};

}  // namespace pendulark::options
