// The symbol loader the service program installs before main: the cipher
// functions the encryption plug-in asks for by name, answered from the
// OpenSSL linked into the program; null for every other name.
#pragma once

extern "C" void* get_symbol_address(const char* name);
