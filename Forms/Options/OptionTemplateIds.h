#pragma once
// The Options page's dialog templates and their navigation buttons; read by the resource script
// and the code alike (plain defines only).

#define IDD_OPTIONS 11000
#define IDD_OPT_GENERAL 11100
#define IDD_OPT_SCHEDULE 11300
#define IDD_OPT_BACKUP 11400
#define IDD_OPT_ADVANCED 11700
#define IDD_OPT_PASSWORD 11900
#define IDD_OPT_RESTORE 15001
#define IDD_OPT_EXCLUSIONS 15003
#define IDD_OPT_LOGIN 15006

#define IDC_OPTIONS_TITLE 11001
#define IDC_NAV_GENERAL 11002
#define IDC_NAV_BACKUP 11003
#define IDC_NAV_SCHEDULE 11004
#define IDC_NAV_RESTORE 11005
#define IDC_NAV_EXCLUSIONS 11007
#define IDC_NAV_ADVANCED 11008
#define IDC_NAV_CHANGE_LOGIN 11009
#define IDC_NAV_CHANGE_PASSWORD 11010
