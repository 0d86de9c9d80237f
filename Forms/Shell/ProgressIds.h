#pragma once

// Controls of the progress page that the job threads write.
constexpr int IDC_PROGRESS_STATUS = 9001;
constexpr int IDC_PROGRESS_DETAIL = 9002;
constexpr int IDC_BAR_SCAN = 9009;
constexpr int IDC_BAR_ANALYZE = 9010;
constexpr int IDC_BAR_STAGE3 = 9011;
constexpr int IDC_BAR_STAGE4 = 9012;
constexpr int IDC_PROGRESS_EXPLANATION = 9014;

// Colours of the progress page's labels (alpha in the top byte).
constexpr unsigned kExplanationColour = 0xFFF0F0C8;
constexpr unsigned kDetailColour = 0xFFF0F0F0;
