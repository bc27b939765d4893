#pragma once

// The card wordmark: eight PNG images as base64 text, in drawing order.
extern const char* const kWordmarkGlyphPng[8];
