#pragma once

class IDiskImageMaker;
class IFld;
class IMedia;

// The part of IBuildDiscImage::Build after the locations are stored: reads the
// volume and volume set names, runs the maker's WriteImage and destroys the
// maker exactly once, after WriteImage returns or after a CDiskImageException
// it raised has been submitted to the error queue. A null maker is reported
// as code 1 without a text. Returns 0, or -1 after a failure.
//
// Apart from Build, whose class the library exports: on Windows the compiler
// exports the type information of every class used in a file that defines
// exported members, and the exception stays inside the library.
int RunMaker(IDiskImageMaker* maker, IFld& layout, IMedia* media);
