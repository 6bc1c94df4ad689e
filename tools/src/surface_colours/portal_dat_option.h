#pragma once

namespace huemark {

// --portal-dat, which every program that reads the archive takes: its default and its help text.
inline constexpr const char* kDefaultPortalDat = "/home/fenmoor/ac_base_dats/client_portal.dat";
inline constexpr const char* kPortalDatHelp = "Path to the retail client_portal.dat (surfaces live here)";

}  // namespace huemark
