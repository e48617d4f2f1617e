// --format and the HEX findings for qarvel: the kind every file is taken for, and the
// refusal of a HEX file whose image the loader would build otherwise than a plain Intel
// HEX reader does (see image/hex_inspection.h), unless --lenient-hex is given.
#pragma once

#include <string>

#include "cli/args.h"
#include "cli/json_writer.h"
#include "image/hex_inspection.h"
#include "operations/image_inputs.h"

class ConsoleReporter;

// Takes every file loaded from now on for the kind --format names (if given).
void ApplyFormatOption(const CliOptions& options);

// For program, offline and upgrade, before anything is opened or sent: the findings of the
// HEX files the command loads, as they were read (inputs); when one has findings and
// --lenient-hex is not given, lists them and returns false.
bool HexFilesAccepted(const CliOptions& options, const ImageInputs& inputs,
                      ConsoleReporter& reporter);

// For image-info, once the file has loaded: the findings of a HEX file as lines of its
// report and as JSON; a file with findings makes the status an input error unless
// --lenient-hex is given.
void DescribeHexFindings(const CliOptions& options, const LoadedImage& image,
                         ConsoleReporter& reporter, std::string& text, JsonObject& result,
                         int& status);

// "line 12: record checksum is F1, its bytes need F0"
std::string HexFindingText(const HexFinding& finding, uint32_t shift, uint32_t padding);
// "checksum", "bad_digit", ... for --json.
const char* HexFindingKindName(HexFindingKind kind);
