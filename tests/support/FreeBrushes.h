#pragma once

// How many solid brushes the process can still make. GDI objects of every kind share one table,
// so a leak of any of them shows as fewer free brushes (GetGuiResources answers 0 under Wine).
// Takes about 90 ms; everything made is freed again.
int CountFreeBrushes();
