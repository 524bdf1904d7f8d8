#pragma once
// The children a process already has when its program starts. After a
// restart in place they are the earlier program's (its WebKit processes, a
// sidecar guard still ending its family): only this process can collect them
// once they end, and the program that started them is gone.
//
// One implementation per platform (earlier_children_linux.cpp here).

namespace corvane::platform {

//! Collects each child that this process has at the call as soon as it ends,
//! on a thread of its own that ends with the last of them; a child that never
//! ends keeps that thread waiting for the life of the process, and nothing
//! waits for that thread. Children started after the call are left to whoever
//! started them. Call it first thing in main, before anything starts a child.
void collect_earlier_children();

}  // namespace corvane::platform
