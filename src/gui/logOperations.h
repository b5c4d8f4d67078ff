#pragma once

// The operation field of the window's and the start-up's records in patch.log (the worker's
// are engine/run/logOperations.h).
namespace guiLogOperation {

inline constexpr char startup[] = "main"; // the process entry's name
inline constexpr char setLogger[] = "setLogger";
inline constexpr char initialize[] = "initialize";
inline constexpr char createInterface[] = "createInterface";
inline constexpr char onRepair[] = "onRepair";
inline constexpr char closeEvent[] = "closeEvent";

} // namespace guiLogOperation
