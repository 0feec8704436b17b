// English status texts. ASCII except the full-width comma of 240 (U+FF0C, GBK A3 AC); the
// trailing blanks of 7, 16, 28 and 241 belong to the texts. 32, 33, 35 and 36 are not listed.
#include <iterator>

#include "errors/status_texts.h"

namespace morvex {
namespace {

// Pairs status codes with their English texts: codes from 0 up come first, then the negative ones
// from -1 down to -9. Texts are not unique, since 1 and -2 read the same, so a text cannot be
// turned back into its code. In the text of 240 the two escaped bytes are followed by "make": a
// hex escape runs on over every hex digit after it, and "m" is none. A word starting with a to f
// there would be swallowed into the escape unless the literal were split.
constexpr StatusText kEntries[] = {
    {0, "Execute success"},
    {1, "Receive package error"},
    {2, "There is no finger on the sensor"},
    {3, "Enroll finger print image error"},
    {4, "Too thin fingerprint"},
    {5, "Too faint fingerprint"},
    {6, "Too disorderly fingerprint"},
    {7, "Too little fingerprint character point "},
    {8, "No matching fingerprint"},
    {9, "No fingerprint searched"},
    {10, "Combine character error"},
    {11, "Address number is out of fingerprint range"},
    {12, "Read templet from fingerprint library error"},
    {13, "Upload character failed"},
    {14, "Module can't receive succedent package"},
    {15, "Upload image failed"},
    {16, "Delete templet failed "},
    {17, "Clear fingerprint failed"},
    {18, "Can't go into dormancy"},
    {19, "Password error"},
    {20, "Reset system error"},
    {21, "Invalid fingerprint image"},
    {22, "Update online failed"},
    {23, "Must move finger!"},
    {24, "Indicate that read or write Flash error"},
    {25, "Undefined error"},
    {26, "Invalid register number"},
    {27, "Number of set register content error"},
    {28, "Specify notepad page error "},
    {29, "Operate port error"},
    {30, "Enroll automatically error"},
    {31, "Fingerprint library is full"},
    {34, "Finger not move"},
    // Have packet instruction later，make a response by 0xf0 after receive correctlly
    {240, "Have packet instruction later\xA3\xACmake a response by 0xf0 after receive correctlly"},
    {241, "Have packet instruction later,make a response by 0xf1 "},
    {242, "Check sum value error when burning internal flash"},
    {243, "Packet identifier error when burning internal flash"},
    {244, "Packet size error when burning internal flash"},
    {245, "Too long code size when burning internal flash"},
    {246, "Burn flash failed when burning internal flash"},
    {-1, "Send package error"},
    {-2, "Receive package error"},
    {-3, "check sum value error"},
    {-4, "Buffer ID outside or Invalid flash templet ID"},
    {-5, "Invalid security level"},
    {-6, "Create specified file error"},
    {-7, "Specified file is not exisit"},
    {-8, "Invalid file size"},
    {-9, "Allocate memory error"},
};

}  // namespace

// The count comes from the array itself, so an added entry needs no second edit. "Unknown error"
// stands beside the entries, without a code of its own, and is distinct from the "Undefined error"
// listed for 25. The table refers to kEntries, which has static storage and so stays valid for the
// whole run.
const StatusTextTable kEnglishStatusTexts = {kEntries, std::size(kEntries), "Unknown error"};

}  // namespace morvex
