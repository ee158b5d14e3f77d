// Stands in for the executable of a simulator that Corvane has disabled, and tells the user so.
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

namespace {

// The major part of the file version of a module found by the system's search order (the folder of this
// executable first, which is the simulator's folder); 0 when it has no version.
int MajorFileVersion(const wchar_t* module) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(module, &ignored);
    if (size == 0) return 0;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(module, 0, size, block.data())) return 0;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return 0;
    }
    return HIWORD(fixed->dwFileVersionMS);
}

std::wstring SimulatorName(int majorVersion) {
    if (majorVersion == 10) return L"Flight Simulator X";
    if (majorVersion >= 1 && majorVersion <= 5) return L"Prepar3D v" + std::to_wstring(majorVersion);
    return L"this simulator";
}

// Only Prepar3D from v3 on can be Corvane's target; any other simulator, and one that cannot be told, is given back
// only by deactivating the target.
bool CanBeTarget(int majorVersion) { return majorVersion >= 3 && majorVersion <= 5; }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    SetProcessDPIAware();
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);

    const int majorVersion = MajorFileVersion(L"language.dll");
    const std::wstring name = SimulatorName(majorVersion);
    const std::wstring text =
        L"Corvane has disabled " + name + L" to prevent corruption of configuration files.\n\nTo use " + name +
        (CanBeTarget(majorVersion) ? L", select it as target in Corvane." : L", deactivate the target in Corvane.");
    MessageBoxW(nullptr, text.c_str(), L"Corvane", MB_OK | MB_ICONERROR);
    return 0;
}
