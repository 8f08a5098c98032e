#pragma once

// Byte limits of the three short text fields of a queued message, counted in their UTF-8 form:
// the queue cuts to them, and parcelwick-send refuses longer ones before calling.
constexpr int AdresatSize = 128;
constexpr int TematSize = 512;
constexpr int AttachmentsSize = 1024;
