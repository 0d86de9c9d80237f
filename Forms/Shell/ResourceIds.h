#pragma once
// Ids of the program's own resources; read by the resource script and the code alike (plain
// defines only: the resource compiler reads this file too).

#define IDI_ORVEL_PROGRAM 2
#define IDI_ORVEL_TREE_ROW 137
// The notification-area icons of a backup over 24 hours and over a week old.
#define IDI_ORVEL_TRAY_OLD 138
#define IDI_ORVEL_TRAY_STALE 140
#define IDR_ORVEL_LOGO 142
#define IDR_ORVEL_SPLASH 143
#define IDS_ORVEL_TITLE 103
#define IDS_ORVEL_MAIN_CLASS 109
#define IDS_ORVEL_SPLASH_CLASS 112
#define IDS_ORVEL_NOTICE 113
#define IDA_ORVEL_ACCELERATORS 109
// The command of the accelerator table; no window handles it.
#define IDM_ORVEL_ACCELERATOR 104
