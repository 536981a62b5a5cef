// The Windows LV2 bundle's description against the Linux one's, both read with lilv on Linux: the
// same 129 parameters by name, group, range, default and steps. Prints one line per check; exit
// code 0 when all hold.
#include <cstdio>
#include <string>

#include "params/parameters.h"
#include "tests/plugin_hosts/plugin_host.h"

int main(int argc, char** argv)
{
    // A wrong argument count exits with 2, apart from the 1 that means a failed check.
    if (argc != 3) {
        std::printf("usage: lv2_bundle_check LINUX/Veltrane3.lv2 WINDOWS/Veltrane3.lv2\n");
        return 2;
    }
    const char* uri = "urn:veltrane:veltrane3";
    std::string linuxError, windowsError;
    // Both bundles are read under the same plugin URI. Each read's error text is appended to its
    // check's message.
    const std::vector<HostParameter> onLinux = lv2DescribedParameters(argv[1], uri, linuxError);
    const std::vector<HostParameter> onWindows = lv2DescribedParameters(argv[2], uri, windowsError);
    int failures = 0;
    // Prints one line per check and counts the failures, which decide the exit code.
    auto check = [&](bool ok, const std::string& what) {
        std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
        failures += ok ? 0 : 1;
    };
    // The Linux list must have kParameterCount entries, each named by its label, stepped, and with
    // a maximum of 255.
    bool labelled = onLinux.size() == kParameterCount;
    for (uint32_t i = 0; labelled && i < kParameterCount; ++i)
        labelled = onLinux[i].name == kParameterLabels[i].label && onLinux[i].stepped && onLinux[i].max == 255.0;
    check(labelled, "the Linux bundle describes the 129 parameters by label in byte steps " + linuxError);
    // Entries are compared only when Windows read without error and both lists are the same
    // length.
    bool same = windowsError.empty() && onWindows.size() == onLinux.size();
    size_t differs = 0;
    for (; same && differs < onLinux.size(); ++differs) {
        const HostParameter &a = onLinux[differs], &b = onWindows[differs];
        same = a.name == b.name && a.group == b.group && a.min == b.min && a.max == b.max && a.def == b.def &&
               a.stepped == b.stepped;
    }
    // differs is incremented once past the mismatch: a mismatch at 3 ends the loop with differs 4,
    // hence differs - 1. No index is given when the lengths differ.
    check(same, "the Windows bundle describes the same " + std::to_string(onWindows.size()) + " parameters" +
                    (windowsError.empty() ? "" : " " + windowsError) +
                    (same || onWindows.size() != onLinux.size() ? "" : " (differs at " + std::to_string(differs - 1) + ")"));
    std::printf("lv2_bundle_check: %s\n", failures == 0 ? "all hold" : "failures");
    return failures == 0 ? 0 : 1;
}
