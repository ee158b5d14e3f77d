// A program that only waits, so tests can see a process under whatever file name they copy it to.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    const DWORD milliseconds = argc > 1 ? static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10)) : 60000;
    Sleep(milliseconds);
    return 0;
}
