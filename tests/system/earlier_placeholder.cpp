// The placeholder as Corvane built it before its words told the simulators that can be a target from those that
// cannot: a fixture that stands for the placeholders earlier versions left on a machine. Keep it as it is.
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

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    SetProcessDPIAware();
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);

    const std::wstring name = SimulatorName(MajorFileVersion(L"language.dll"));
    const std::wstring text = L"Corvane has disabled " + name +
                              L" to prevent corruption of configuration files.\n\nTo use " + name +
                              L", select it as target in Corvane.";
    MessageBoxW(nullptr, text.c_str(), L"Corvane", MB_OK | MB_ICONERROR);
    return 0;
}
