#pragma once

namespace ui {
// Maps the Windows font families the interface names ("Microsoft YaHei",
// "KaiTi", "Segoe UI", ...) to free families where they are missing, so the
// same names work on both systems. Call once after the application object
// exists and before the first widget is styled.
void installFontSubstitutes();

} // namespace ui
