#pragma once

// The operation field of the patch worker's records in patch.log: the step of the run that
// writes the record. The texts are what players' logs and the tools that read them know, so
// they stay as they are when the code around them is renamed, split or moved.
namespace logOperation {

inline constexpr char setLogger[] = "setLogger";
// The run itself and its run lock.
inline constexpr char run[] = "run";
inline constexpr char abort[] = "abort";
// The patch list and its signed manifest.
inline constexpr char getPatchFile[] = "getPatchFile";
inline constexpr char downloadString[] = "downloadString";
inline constexpr char fetchManifest[] = "fetchManifest";
inline constexpr char verifyManifest[] = "verifyManifest";
// The self-update.
inline constexpr char updateMySelf[] = "updateMySelf";
// The client check, its queue and the fetches.
inline constexpr char updateFiles[] = "updateFiles";
inline constexpr char deltaUpdate[] = "deltaUpdate";
inline constexpr char downloadFile[] = "downloadFile";
inline constexpr char bz2Decompress[] = "bz2Decompress";

} // namespace logOperation
