#pragma once

// Controls of the progress page that the job threads write (the ids are the page template's).
#include "Forms/Pages/PageIds.h"

// Colours of the progress page's labels (alpha in the top byte).
constexpr unsigned kExplanationColour = 0xFFF0F0C8;
constexpr unsigned kDetailColour = 0xFFF0F0F0;
