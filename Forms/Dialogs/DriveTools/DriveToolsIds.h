#pragma once

// Command identifiers of the drive tools window's seven boot-record buttons.
#define IDC_DT_MBR 182
#define IDC_DT_GPT 183
#define IDC_DT_VBR 184
#define IDC_DT_RESTORE_MBR 185
#define IDC_DT_RESTORE_GPT 186
#define IDC_DT_RESTORE_VBR 187
#define IDC_DT_FORMAT 189
