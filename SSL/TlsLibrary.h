#pragma once

// The TLS library's start in every program that links the engine (the program, the benchmarks,
// the test programs and their own clients): before anything else reaches the library it is told
// to read no configuration file. A configuration can name modules (DLLs) for the library to load,
// and the program runs elevated; the library is also built to read none by itself and to load no
// module, so this holds even for a call that came first.
//
// The start runs while the program's globals are made (the engine's link options keep this file
// in every program); TlsLibraryStarted says whether the library took it.
bool TlsLibraryStarted();
