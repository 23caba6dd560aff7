// The brand library: an optional "ResString.dll" in the programs' folder whose string and picture
// resources rebrand the programs without a rebuild. It is used only when its string 1 equals the
// identity word that every program builds at run time; otherwise the brand texts are empty and the
// built-in pictures stay. The library is read as data (its resource section), never loaded or run.
//
// Failures are never reported: a missing, unreadable or damaged library gives empty texts and no
// picture, and a library that could not be read is looked for again by the next call.
#pragma once

#include <QString>

class QImage;
class QObject;

namespace nv {

// The text of string `id` of the library, at most 253 characters, or an empty text. Strings other
// than 1 are given only by a genuine library; string 1 is given as it stands (untrimmed).
QString GetResDllString(int id);

// Loads picture `resName` of resource type `resType` ("JPEG", "BMP" or "GIF", exactly) into `image`.
// Returns whether the library is present and genuine, not whether a picture was loaded: a missing
// resource, bad picture data or another type leaves `image` as it was and still returns true.
bool LoadResDllImage(QImage& image, const QString& resName, const QString& resType);

// Sets the text property `propName` (matched ignoring case, as the form designer's property names
// are) of `control` to string `id`; does nothing when the string is empty or the control has no such
// writable text property.
void SetPropFromResDll(QObject* control, const QString& propName, int id);

// An empty key builds the identity word; any other key replaces it. The word is also built on first
// use, so a program that never calls this still checks against it.
void SetResDllKey(const QString& key);

// The identity word in force (tests build genuine libraries with it).
QString ResDllKey();

// Reads strings 2 to 9 of the library into the brand texts; run once at start-up, right after the
// message table.
void LoadResStrings();

// Brand text N (string N of the library as read by LoadResStrings); empty without a genuine library.
// BrandText2 is the product name that starts the main windows' captions.
QString BrandText(int n);
QString BrandText2();
QString BrandText3();
QString BrandText4();
QString BrandText5();
QString BrandText6();
QString BrandText7();
QString BrandText8();
QString BrandText9();

// Forgets the loaded library (the program's shut-down); the next call looks for the file again.
// The brand texts read at start-up are kept.
void releaseResDll();

} // namespace nv
