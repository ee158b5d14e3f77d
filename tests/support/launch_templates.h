/*
 * Builds the launch documents by splicing one name into fixed text and keeps the four results as
 * shared constants, so a test can compare a file's bytes with them directly; each line, the last
 * included, ends in CR LF.
 */
#pragma once

#include <string>

namespace corvane::test {

// The program's four built-in launch documents, byte for byte as a user's folder receives them.
inline std::string LaunchTemplate(const std::string& file) {
    return "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\r\n"
           "<SimBase.Document Type=\"Launch\" version=\"1,0\">\r\n"
           "\t<Descr>Launch</Descr>\r\n"
           "\t<Filename>" +
           file +
           "</Filename>\r\n"
           "\t<Disabled>False</Disabled>\r\n"
           "\t<Launch.ManualLoad>False</Launch.ManualLoad>\r\n"
           "\t<Launch.Addon>\r\n"
           "\t\t<!--Dummy Launch.Addon entry created by Corvane-->\r\n"
           "\t</Launch.Addon>\r\n"
           "</SimBase.Document>\r\n";
}

// Takes the bare id, not a file name as LaunchTemplate does: "dll" goes into the id attribute as
// it stands and becomes "dll.xml" in the Filename element.
inline std::string AceXmlTemplate(const std::string& id) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<SimBase.Document Type=\"AceXML\" version=\"3,0\" id=\"" +
           id +
           "\">\r\n"
           "\t<Descr>AceXML Document</Descr>\r\n"
           "\t<Filename>" +
           id +
           ".xml</Filename>\r\n"
           "\t<Launch.Addon>\r\n"
           "\t\t<!--Dummy Launch.Addon entry created by Corvane-->\r\n"
           "\t</Launch.Addon>\r\n"
           "</SimBase.Document>\r\n";
}

// V1 is the Launch form and V3 the AceXML form.
inline const std::string kDllV1 = LaunchTemplate("dll.xml");
inline const std::string kExeV1 = LaunchTemplate("exe.xml");
inline const std::string kDllV3 = AceXmlTemplate("dll");
inline const std::string kExeV3 = AceXmlTemplate("exe");

}  // namespace corvane::test
