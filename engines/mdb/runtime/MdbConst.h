// The engine's constants: message texts, the CRC-32 name hash, the SQL keyword table and the names of
// table operations.
//
// Message texts are the engine's own and are raised exactly as written here. A raise site names a
// TMdbError, a native code bound to its one text (several codes share one text, so a code tells which
// site failed); each module lists its pairs by code at the end of its constants header. Texts with
// placeholders go through the formatting constructor of EMdbException, so every text passes through
// the platform's Format.
//
// Name hashing: names (tables, fields, parameters, keywords) are matched by a CRC-32 of their text,
// usually upper-cased: the reflected table of polynomial 0xEDB88320, started at the caller's value and
// never inverted, so the values differ from the usual CRC-32 check value. Two names with equal hashes
// are the same name. The 8-bit form upper-cases through the platform over the system code page, which
// keeps the byte length; the wide form hashes the UTF-16LE bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engines/mdb/runtime/MdbExcept.h"
#include "platform/rtl/String.h"

// ---- message texts ---------------------------------------------------------------------------------
inline constexpr char16_t SMdbNativeErrorSuffix[] = u" - Native error: ";
// The leading space is part of the text and is raised with it, as with the native-error suffix
// above.
inline constexpr char16_t SMdbArgumentsInvalid[] = u" Arguments are invalid!";

// Memory manager.
inline constexpr char16_t SMdbCannotAllocateZero[] = u"Cannot alocate 0 bytes";
// Format fills the one %s with a string argument; the FreeAndNil and Realloc texts below take one
// string the same way.
inline constexpr char16_t SMdbGetMemError[] = u"GetMem error: %s";
inline constexpr char16_t SMdbInvalidPointer[] = u"Invalid pointer";
inline constexpr char16_t SMdbMemoryOverrun[] = u"Memory overrun detected";
inline constexpr char16_t SMdbFreeAndNilMemError[] = u"FreeAndNillMem error: %s";
inline constexpr char16_t SMdbReallocMemError[] = u"ReallocMem error: %s";
// Format fills the first %d with the requested size and the second with the size of the largest
// block, in that order.
inline constexpr char16_t SMdbSizeTooLarge[] = u"Requested size %d exceeds the largest block of %d bytes";

// Locks.
inline constexpr char16_t SMdbCriticalSectionTimeout[] =
    u"Error - critical section timeout exceeded. Elapsed time, ms = %d. Maximum wait time, ms = %d.";
// Raised at once where the wait would have run out: a thread asks for the write hold under its own read hold.
inline constexpr char16_t SMdbWriteAskedUnderRead[] =
    u"Error - a thread asks for the write lock of '%s' while it holds %d read lock(s) of it";
// Raised by the same builds for a lock taken against the lock order, and for a routine whose caller
// should hold a lock it does not.
inline constexpr char16_t SMdbLockAgainstOrder[] =
    u"Error - a thread takes a lock of rank %d while it holds a lock of rank %d";
// The %s takes the lock's name, as in SMdbWriteAskedUnderRead, where the name is followed by the
// count of read holds.
inline constexpr char16_t SMdbLockNotHeld[] = u"Error - '%s' is used without its lock held";

// Containers.
inline constexpr char16_t SMdbInvalidIndex[] = u"Invalid index %d, count = %d";
inline constexpr char16_t SMdbInvalidCapacity[] = u"Invalid capacity = $d";  // raised unformatted, as written
// Five %d arguments, passed in the order their labels appear in the text.
inline constexpr char16_t SMdbSortErrorRecordIDArray[] =
    u"Sorting error in TMdbRecordIDArray: Hi = %d, Lo = %d, iHi = %d, iLo = %d, ItemCount = %d";
// The same five-integer layout as the table-info text below, so one argument list fits both.
inline constexpr char16_t SMdbSortErrorWideStringList[] =
    u"Sorting error in TMdbWideStringList: i = %d, j = %d, min = %d, max = %d, ItemCount = %d";
inline constexpr char16_t SMdbSortErrorTableInfoArray[] =
    u"Sorting error in TMdbTableInfoArray: i = %d, j = %d, min = %d, max = %d, ItemCount = %d";
inline constexpr char16_t SMdbNilPointer[] = u"Nil pointer occured";
inline constexpr char16_t SMdbInvalidSourceObject[] = u"Error - invalid source object. Source = %s, Source.ClassName = %s";
// The bit number first, then the number of bits.
inline constexpr char16_t SMdbInvalidBitNo[] = u"Invalid bit no = %d, number of bits = %d";
// The second %d is the exclusive upper bound of KeySize, as the text's "< %d" shows.
inline constexpr char16_t SMdbInvalidKeySize[] = u"Error setting Key, invalid KeySize = %d. KeySize should be >= 0 and < %d";
inline constexpr char16_t SMdbInvalidCount[] = u"Invalid count = %d, max count = %d";
inline constexpr char16_t SMdbInvalidDataSize[] = u"Invalid data size = %d";
// The index ID first, then the count.
inline constexpr char16_t SMdbInvalidScanCondition[] = u"Invalid scan condition - indexID = %d, count = %d";
inline constexpr char16_t SMdbInvalidItemNumber[] = u"Invalid item number - ItemNo = %d, ItemCount = %d";
inline constexpr char16_t SMdbPointerIsNil[] = u"Pointer is nil";
// The %s carries the detail of what was wrong with the stream data.
inline constexpr char16_t SMdbInvalidStreamData[] = u"Invalid stream data: %s";

// Streams.
inline constexpr char16_t SMdbZeroBlockSize[] = u"Stream block size = 0 is not allowed";
// Four %d arguments in order: position, stream size, block size and bytes read; the write text
// below takes the same four with bytes written.
inline constexpr char16_t SMdbCannotReadStream[] =
    u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
inline constexpr char16_t SMdbCannotWriteStream[] =
    u"Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
inline constexpr char16_t SMdbCannotCreateFile[] = u"Cannot create file. FileName = %s";
// FileName as a string first, then the open mode as an integer.
inline constexpr char16_t SMdbCannotOpenFile[] = u"Cannot open file. FileName = %s, Mode = %d";
// The first %d is the position asked for; the other two are the stream's current position and its
// size.
inline constexpr char16_t SMdbCannotSetPosition[] = u"Cannot set stream position to %d. Position = %d, Size = %d";
// The %s is the folder in which no temporary name could be made.
inline constexpr char16_t SMdbNoTempFolder[] = u"Cannot make a temporary file name in %s";

// Compression.
inline constexpr char16_t SMdbZLibErrorPrefix[] = u"ZLib error ";
// BZip2CompressCheck and BZip2DecompressCheck both raise this text with the library's code; only
// the exception class, EBZCompressionError or EBZDecompressionError, tells them apart.
inline constexpr char16_t SMdbBZip2Error[] = u"error %d";
// Raised by BZip2InternalError with its ErrorCode as the one argument.
inline constexpr char16_t SMdbBZip2InternalError[] = u"Compression Error %d";

// Compressed BLOB streams.
inline constexpr char16_t SMdbStreamTooSmall[] = u"Stream size = %d too small. Should be at least = %d";
// CompAlg and CompMode are the algorithm and mode, given as integers, followed by the input and
// output sizes.
inline constexpr char16_t SMdbCompressFailed[] =
    u"Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d";
// No mode is reported here because DecompressBuffer takes none.
inline constexpr char16_t SMdbDecompressFailed[] = u"Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d";
// The size that decompression produced first, then the size recorded in the block header.
inline constexpr char16_t SMdbDecompressSizeMismatch[] = u"Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d";
// The computed checksum first, then the header's Crc32; both are formatted as signed %d.
inline constexpr char16_t SMdbDecompressCrcMismatch[] = u"Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d";
inline constexpr char16_t SMdbCannotReadSize[] = u"Cannot read from stream. ReadSize = %d";
// The actual size first, then the size the stream should have.
inline constexpr char16_t SMdbInvalidStreamSize[] = u"Invalid stream size = %d. Should be = %d";
inline constexpr char16_t SMdbErrorWritingStream[] = u"Error writing to stream";
inline constexpr char16_t SMdbInvalidExtensionSize[] =
    u"Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d";
// The first %d is the header itself, followed by its three recorded fields in the order labelled.
inline constexpr char16_t SMdbInvalidBlockHeader[] =
    u"Invalid block header %d. CompressedSize = %d, UncompressedSize = %d, OffsetToNextHeader = %d";

// Values and types.
inline constexpr char16_t SMdbUnknownDataTypeQuoted[] = u"Unknown DataType: '%s'";
inline constexpr char16_t SMdbCannotCopyData[] = u"Cannot copy data into new memory";
inline constexpr char16_t SMdbValueIsNull[] = u"Value is Null";
// The %s names the variant type that could not be handled.
inline constexpr char16_t SMdbUnsupportedVariantType[] = u"Unsupported Variant Type %s";
// The source type's name first, then the target type's.
inline constexpr char16_t SMdbCannotCast[] = u"Cannot cast from '%s' to '%s'";
inline constexpr char16_t SMdbIncompatibleCompare[] = u"Cannot compare Incompatible DataTypes: '%s' and '%s'";
// The %d takes the return code that was not recognised.
inline constexpr char16_t SMdbUnknownReturnCode[] = u"Unknown return code: %d";
// The %s is the type name of the operand that could not be inverted.
inline constexpr char16_t SMdbCannotInvert[] = u"Cannot invert value with not numeric type '%s'";
// The %s is the operator's text.
inline constexpr char16_t SMdbNotNumericArgument[] = u"Not numeric argument in numeric operator '%s'";
inline constexpr char16_t SMdbDivisionError[] = u"Division error: %s";
// The operation written with its operands' types, as "DATE + INTEGER" or "- DATE".
inline constexpr char16_t SMdbOffCalendarResult[] = u"The result of %s lies outside the calendar";

// Date formats.
inline constexpr char16_t SMdbAmPmExpected[] = u"AM/PM word expected, but '%s' found";
// Self's class name first, then the source's.
inline constexpr char16_t SMdbAssignInvalidSource[] =
    u"Error in Assign method - invalid source class. Self.ClassName = %s, Source.ClassName = %s";

// Codecs.
inline constexpr char16_t SCodecInvalidInput[] = u"Input is not an valid %s format.";

// Table operations.
inline constexpr char16_t SMdbUnknownOperation[] = u"UNKNOWN OPERATION";

// ---- CRC-32 and name hashes ------------------------------------------------------------------------
namespace mdbcrc {
// Builds the 256-entry table of the reflected CRC-32 at compile time: entry i is the byte i run
// through eight shift steps. For i = 128 the low bit stays clear for seven shifts until c reaches
// 1, and the eighth step gives 0 ^ 0xEDB88320, so t[128] = 0xEDB88320; t[0] stays 0.
constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> t{};
  // i is unsigned 32-bit, so the bound 256 fits and every shift below is logical, never
  // sign-extending.
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // The reflected form: bits leave at the low end, and whenever the bit shifted out is 1 the
    // polynomial is folded in.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}
// Being constexpr, the table is fixed before any code runs, so the table itself needs no
// initialisation at run time.
inline constexpr std::array<std::uint32_t, 256> kTable = MakeTable();
}  // namespace mdbcrc

// Continues Crc over Size bytes; nil Data or Size <= 0 returns Crc.
std::uint32_t CalcCRC32(std::uint32_t Crc, const void* Data, std::int32_t Size);
// With UpperCase set, names that differ only in case give one hash; with it clear, the bytes are
// hashed as they stand.
std::uint32_t NameCRC32Ansi(const AnsiString& S, bool UpperCase);
// Each UTF-16LE character contributes two bytes, so the wide hash of an ASCII name differs from
// its 8-bit hash; values from the two forms are not to be compared with each other.
std::uint32_t NameCRC32Wide(std::u16string_view S, bool UpperCase);

// ---- SQL keywords ----------------------------------------------------------------------------------
enum TReservedWord : std::uint16_t {
  // The members are numbered from 0 in the order listed and index ReservedWords and
  // ReservedWordCRCs, so a new keyword must take the same position in ReservedWords, with
  // kReservedWordCount raised to match.
  rwABSOLUTE, rwACTION, rwADD, rwALL, rwALLOCATE, rwALTER, rwAND, rwANY, rwARE, rwAS, rwASC, rwASSERTION,
  rwAT, rwAUTHORIZATION, rwAVG, rwBEGIN, rwBETWEEN, rwBIT, rwBIT_LENGTH, rwBOTH, rwBY, rwCASCADE, rwCASCADED,
  rwCASE, rwCAST, rwCATALOG, rwCHAR, rwCHARACTER, rwCHAR_LENGTH, rwCHARACTER_LENGTH, rwCHECK, rwCLOSE,
  rwCOALESCE, rwCOLLATE, rwCOLLATION, rwCOLUMN, rwCOMMIT, rwCONNECT, rwCONNECTION, rwCONSTRAINT,
  rwCONSTRAINTS, rwCONTINUE, rwCONVERT, rwCORRESPONDING, rwCOUNT, rwCREATE, rwCROSS, rwCURRENT,
  rwCURRENT_DATE, rwCURRENT_TIME, rwCURRENT_TIMESTAMP, rwCURRENT_USER, rwCURSOR, rwDATE, rwDAY, rwDEALLOCATE,
  rwDEC, rwDECIMAL, rwDECLARE, rwDEFAULT, rwDEFERRABLE, rwDEFERRED, rwDELETE, rwDESC, rwDESCRIBE,
  rwDESCRIPTOR, rwDIAGNOSTICS, rwDISCONNECT, rwDISTINCT, rwDOMAIN, rwDOUBLE, rwDROP, rwELSE, rwEND,
  rwEND_EXEC, rwESCAPE, rwEXCEPT, rwEXCEPTION, rwEXEC, rwEXECUTE, rwEXISTS, rwEXTERNAL, rwEXTRACT, rwFALSE,
  rwFETCH, rwFIRST, rwFLOAT, rwFOR, rwFOREIGN, rwFOUND, rwFROM, rwFULL, rwGET, rwGLOBAL, rwGO, rwGOTO,
  rwGRANT, rwGROUP, rwHEX, rwHAVING, rwHOUR, rwIDENTITY, rwIF, rwIMMEDIATE, rwIN, rwINDICATOR, rwINITIALLY,
  rwINNER, rwINPUT, rwINSENSITIVE, rwINSERT, rwINT, rwINTEGER, rwINTERSECT, rwINTERVAL, rwINTO, rwIS,
  rwISNULL, rwISOLATION, rwJOIN, rwKEY, rwLANGUAGE, rwLAST, rwLEADING, rwLEFT, rwLEVEL, rwLIKE, rwLOCAL,
  rwLOWER, rwMATCH, rwMAX, rwMEMORY, rwMIME64, rwMIN, rwMINUS, rwMINUTE, rwMODULE, rwMONTH, rwNAMES,
  rwNATIONAL, rwNATURAL, rwNAnsiChar, rwNEXT, rwNO, rwNOFLUSH, rwNOT, rwNULL, rwNULLIF, rwNUMERIC,
  rwOCTET_LENGTH, rwOF, rwON, rwONLY, rwOPEN, rwOPTION, rwOR, rwORDER, rwOUTER, rwOUTPUT, rwOVERLAPS, rwPAD,
  rwPARTIAL, rwPOSITION, rwPRECISION, rwPREPARE, rwPRESERVE, rwPRIMARY, rwPRIOR, rwPRIVILEGES, rwPROCEDURE,
  rwPUBLIC, rwREAD, rwREAL, rwREFERENCES, rwRELATIVE, rwRESTRICT, rwREVOKE, rwRIGHT, rwROLLBACK, rwROWS,
  rwSCHEMA, rwSCROLL, rwSECOND, rwSECTION, rwSELECT, rwSESSION, rwSESSION_USER, rwSET, rwSIZE, rwSMALLINT,
  rwSOME, rwSPACE, rwSQL, rwSQLCODE, rwSQLERROR, rwSQLSTATE, rwSTART, rwSUBSTRING, rwSUM, rwSYSTEM_USER,
  rwTABLE, rwTEMPORARY, rwTHEN, rwTIME, rwTIMESTAMP, rwTIMEZONE_HOUR, rwTIMEZONE_MINUTE, rwTO, rwTOP,
  rwTRAILING, rwTRANSACTION, rwTRANSLATE, rwTRANSLATION, rwTRIM, rwTRUE, rwUNION, rwUNIQUE, rwUNKNOWN,
  rwUPDATE, rwUPPER, rwUSAGE, rwUSER, rwUSING, rwVALUE, rwVALUES, rwVARCHAR, rwVARYING, rwVIEW, rwWHEN,
  rwWHENEVER, rwWHERE, rwWITH, rwWORK, rwWRITE, rwYEAR, rwZONE, rwPASSWORD, rwBLOBBLOCKSIZE,
  rwBLOBCOMPRESSIONMODE, rwBLOBCOMPRESSIONALGORITHM, rwLAST_AUTOINC, rwMODIFY, rwNEW, rwINDEX, rwNOCASE,
  rwLTRIM, rwRTRIM, rwPOS, rwLENGTH, rwSYSDATE, rwNOW, rwTOBLOB, rwTODATE, rwTOSTRING, rwAUTOINDEXES,
  rwNOAUTOINDEXES, rwINCREMENT, rwLASTVALUE, rwMAXVALUE, rwMINVALUE, rwCYCLED, rwNOMAXVALUE, rwNOMINVALUE,
  rwNOCYCLED, rwINITIALVALUE, rwRENAME, rwQUARTER, rwWEEKDAY, rwDAYOFWEEK, rwDAYNAME, rwMONTHNAME, rwMSECOND,
  rwABS, rwCEILING, rwCEIL, rwFLOOR, rwMOD, rwPOWER, rwPOW, rwRANDOM, rwRAND, rwROUND, rwSIGN, rwTRUNCATE,
  rwTRUNC, rwSHL, rwSHR, rwXOR, rwDATABASE, rwFILE, rwPAGESIZE, rwMAXSESSIONSCOUNT, rwCUMSUM, rwCUMPROD,
  rwGROUP_CONCAT, rwCOMMENT, rwTABLES, rwFUNCTION, rwVAR, rwRESULT, rwFIXEDCHAR, rwVARCHAR2, rwSTRING,
  rwWIDECHAR, rwFIXEDWIDECHAR, rwWIDESTRING, rwWIDEVARCHAR, rwSIGNEDINT16, rwSIGNEDINT32, rwSIGNEDINT64,
  rwLARGEINT, rwINT64, rwUNSIGNEDINT16, rwWORD, rwSIGNEDINT8, rwSHORTINT, rwUNSIGNEDINT8, rwBYTE,
  rwUNSIGNEDINT32, rwCARDINAL, rwAUTOINC, rwAUTOINCSHORTINT, rwAUTOINCSMALLINT, rwAUTOINCINTEGER,
  rwAUTOINCLARGEINT, rwAUTOINCBYTE, rwAUTOINCWORD, rwAUTOINCCARDINAL, rwSINGLE, rwEXTENDED, rwLOGICAL,
  rwBOOLEAN, rwBOOL, rwCURRENCY, rwMONEY, rwDATETIME, rwBYTES, rwVARBYTES, rwGRAPHIC, rwMEMO, rwCLOB,
  rwFORMATTEDMEMO, rwWIDEMEMO, rwWIDECLOB, rwDATEADD, rwDATEDIFF, rwWEEK, rwMILLISECOND, rwFLUSH, rwEMPTY,
  rwIFNULL, rwDAYOFYEAR, rwISOWEEK, rwSTDDEV, rwSTDEV, rwCONCAT, rwASCII, rwCHR, rwREPEAT, rwREPLACE, rwEXP,
  rwLOG, rwLN, rwLOG10, rwCOS, rwSIN, rwACOS, rwASIN, rwATAN, rwATAN2, rwCOT, rwTAN, rwSQR, rwSQRT, rwSQUARE,
  // rwNone stands after the last keyword; FindReservedWord gives it for a token that is no
  // keyword.
  rwDEGREES, rwRADIANS, rwPI, rwDIV, rwNone
};
// The number of keyword entries; ReservedWordText accepts exactly 0 up to one less than this.
inline constexpr int kReservedWordCount = 379;

// One text per keyword, in the enum's order.
extern const char16_t* const ReservedWords[kReservedWordCount];
// Filled by HashReservedWords at start-up (MdbRuntimeStartup).
extern std::uint32_t ReservedWordCRCs[kReservedWordCount];
// Fills ReservedWordCRCs from ReservedWords; FindReservedWord compares token hashes against those
// values, so it gives no match before this has run.
void HashReservedWords();
// Word must be 0 .. 378; any other value gives an empty text.
String ReservedWordText(TReservedWord Word);
// The keyword of an (any-case) token text, rwNone when it is none: the lexer's lookup by hash.
TReservedWord FindReservedWord(std::u16string_view Text);

// ---- table operations ------------------------------------------------------------------------------
inline constexpr int kTableOperationCount = 16;
// Holds kTableOperationCount names.
extern const char16_t* const TableOperationNames[kTableOperationCount];
// The length of the longest table-operation name (at least 1); set at start-up.
extern int MaxTableOperationNameLength;
void InitTableOperationNames();

// ---- raised errors --------------------------------------------------------------------------------
// Each native code the module raises, with its one text, ordered by code. A code names one raise site
// (or one failure raised from several places), so a reported code leads straight to where it was raised.
inline constexpr TMdbError EMdbCannotSetPosition10080{10080, SMdbCannotSetPosition};
// The same text is bound again under 10082 below, so each code still marks its own raise site.
inline constexpr TMdbError EMdbStreamTooSmall10081{10081, SMdbStreamTooSmall};
inline constexpr TMdbError EMdbInvalidStreamData10082{10082, SMdbInvalidStreamData};
inline constexpr TMdbError EMdbInvalidBlockHeader10082{10082, SMdbInvalidBlockHeader};
inline constexpr TMdbError EMdbInvalidStreamSize10082{10082, SMdbInvalidStreamSize};
inline constexpr TMdbError EMdbStreamTooSmall10082{10082, SMdbStreamTooSmall};
// Bound to the four-argument text, so a raise site passes the algorithm, the mode, the input size
// and the output size.
inline constexpr TMdbError EMdbCompressFailed{10085, SMdbCompressFailed};
inline constexpr TMdbError EMdbCannotReadStream10086{10086, SMdbCannotReadStream};
// Three arguments: the algorithm, the input size and the output size.
inline constexpr TMdbError EMdbDecompressFailed{10087, SMdbDecompressFailed};
// The size and checksum mismatches take the codes 10088 and 10089, right after the general
// decompression failure 10087.
inline constexpr TMdbError EMdbDecompressSizeMismatch{10088, SMdbDecompressSizeMismatch};
inline constexpr TMdbError EMdbDecompressCrcMismatch{10089, SMdbDecompressCrcMismatch};
inline constexpr TMdbError EMdbCannotReadSize{10090, SMdbCannotReadSize};
// SMdbCannotSetPosition is bound under four codes, 10080, 10091, 10094 and 10103, one for each
// raise site.
inline constexpr TMdbError EMdbCannotSetPosition10091{10091, SMdbCannotSetPosition};
inline constexpr TMdbError EMdbInvalidStreamSize10092{10092, SMdbInvalidStreamSize};
inline constexpr TMdbError EMdbInvalidStreamSize10093{10093, SMdbInvalidStreamSize};
inline constexpr TMdbError EMdbCannotSetPosition10094{10094, SMdbCannotSetPosition};
inline constexpr TMdbError EMdbErrorWritingStream10095{10095, SMdbErrorWritingStream};
inline constexpr TMdbError EMdbErrorWritingStream10096{10096, SMdbErrorWritingStream};
// SMdbCannotWriteStream likewise has a code at each of several sites: 10097, 10100, 10101, 10147,
// 10149 and 11698.
inline constexpr TMdbError EMdbCannotWriteStream10097{10097, SMdbCannotWriteStream};
inline constexpr TMdbError EMdbInvalidExtensionSize{10098, SMdbInvalidExtensionSize};
inline constexpr TMdbError EMdbCannotWriteStream10100{10100, SMdbCannotWriteStream};
inline constexpr TMdbError EMdbCannotWriteStream10101{10101, SMdbCannotWriteStream};
inline constexpr TMdbError EMdbCannotSetPosition10103{10103, SMdbCannotSetPosition};
inline constexpr TMdbError EMdbCannotCreateFile{10104, SMdbCannotCreateFile};
inline constexpr TMdbError EMdbCannotOpenFile{10105, SMdbCannotOpenFile};
// From 10146 to 10149 the codes alternate between the read text and the write text.
inline constexpr TMdbError EMdbCannotReadStream10146{10146, SMdbCannotReadStream};
inline constexpr TMdbError EMdbCannotWriteStream10147{10147, SMdbCannotWriteStream};
inline constexpr TMdbError EMdbCannotReadStream10148{10148, SMdbCannotReadStream};
inline constexpr TMdbError EMdbCannotWriteStream10149{10149, SMdbCannotWriteStream};
inline constexpr TMdbError EMdbInvalidStreamData10183{10183, SMdbInvalidStreamData};
inline constexpr TMdbError EMdbInvalidStreamData10185{10185, SMdbInvalidStreamData};
inline constexpr TMdbError EMdbInvalidStreamData10186{10186, SMdbInvalidStreamData};
// Raised with the index ID and the count, as the text's two placeholders require.
inline constexpr TMdbError EMdbInvalidScanCondition{10388, SMdbInvalidScanCondition};
inline constexpr TMdbError EMdbInvalidBitNo10394{10394, SMdbInvalidBitNo};
inline constexpr TMdbError EMdbInvalidBitNo10395{10395, SMdbInvalidBitNo};
// SMdbNilPointer appears under six codes: 10399, 10414, 11947, 12110, 12200 and 12442.
inline constexpr TMdbError EMdbNilPointer10399{10399, SMdbNilPointer};
inline constexpr TMdbError EMdbInvalidStreamData10401{10401, SMdbInvalidStreamData};
inline constexpr TMdbError EMdbCannotReadStream10402{10402, SMdbCannotReadStream};
inline constexpr TMdbError EMdbInvalidItemNumber10413{10413, SMdbInvalidItemNumber};
inline constexpr TMdbError EMdbNilPointer10414{10414, SMdbNilPointer};
inline constexpr TMdbError EMdbZeroBlockSize10418{10418, SMdbZeroBlockSize};
inline constexpr TMdbError EMdbZeroBlockSize10419{10419, SMdbZeroBlockSize};
inline constexpr TMdbError EMdbInvalidStreamData10426{10426, SMdbInvalidStreamData};
inline constexpr TMdbError EMdbSortErrorRecordIDArray{11329, SMdbSortErrorRecordIDArray};
inline constexpr TMdbError EMdbInvalidIndex11610{11610, SMdbInvalidIndex};
inline constexpr TMdbError EMdbInvalidIndex11611{11611, SMdbInvalidIndex};
inline constexpr TMdbError EMdbInvalidIndex11612{11612, SMdbInvalidIndex};
inline constexpr TMdbError EMdbInvalidCapacity{11613, SMdbInvalidCapacity};
// SMdbNotNumericArgument is bound under eight codes, from 11647 to 12511, each taking the
// operator's text as its %s.
inline constexpr TMdbError EMdbNotNumericArgument11647{11647, SMdbNotNumericArgument};
inline constexpr TMdbError EMdbNotNumericArgument11648{11648, SMdbNotNumericArgument};
inline constexpr TMdbError EMdbNotNumericArgument11649{11649, SMdbNotNumericArgument};
inline constexpr TMdbError EMdbNotNumericArgument11651{11651, SMdbNotNumericArgument};
inline constexpr TMdbError EMdbNotNumericArgument11652{11652, SMdbNotNumericArgument};
inline constexpr TMdbError EMdbInvalidKeySize{11662, SMdbInvalidKeySize};
inline constexpr TMdbError EMdbInvalidCount{11664, SMdbInvalidCount};
inline constexpr TMdbError EMdbInvalidDataSize{11665, SMdbInvalidDataSize};
inline constexpr TMdbError EMdbCannotReadStream11697{11697, SMdbCannotReadStream};
inline constexpr TMdbError EMdbCannotWriteStream11698{11698, SMdbCannotWriteStream};
inline constexpr TMdbError EMdbInvalidSourceObject{11946, SMdbInvalidSourceObject};
inline constexpr TMdbError EMdbNilPointer11947{11947, SMdbNilPointer};
inline constexpr TMdbError EMdbInvalidStreamData11955{11955, SMdbInvalidStreamData};
inline constexpr TMdbError EMdbInvalidStreamData11956{11956, SMdbInvalidStreamData};
inline constexpr TMdbError EMdbCannotReadStream11956{11956, SMdbCannotReadStream};
inline constexpr TMdbError EMdbNilPointer12110{12110, SMdbNilPointer};
inline constexpr TMdbError EMdbSortErrorWideStringList{12130, SMdbSortErrorWideStringList};
inline constexpr TMdbError EMdbSortErrorTableInfoArray{12131, SMdbSortErrorTableInfoArray};
inline constexpr TMdbError EMdbNilPointer12200{12200, SMdbNilPointer};
inline constexpr TMdbError EMdbAssignInvalidSource12201{12201, SMdbAssignInvalidSource};
inline constexpr TMdbError EMdbNilPointer12442{12442, SMdbNilPointer};
inline constexpr TMdbError EMdbNotNumericArgument12489{12489, SMdbNotNumericArgument};
inline constexpr TMdbError EMdbNotNumericArgument12503{12503, SMdbNotNumericArgument};
inline constexpr TMdbError EMdbNotNumericArgument12511{12511, SMdbNotNumericArgument};
// The three codes 20060 to 20062 share the nil-pointer text, one per site.
inline constexpr TMdbError EMdbPointerIsNil20060{20060, SMdbPointerIsNil};
inline constexpr TMdbError EMdbPointerIsNil20061{20061, SMdbPointerIsNil};
inline constexpr TMdbError EMdbPointerIsNil20062{20062, SMdbPointerIsNil};
// The memory manager's pointer checks use the codes 30001, 30002 and 30005.
inline constexpr TMdbError EMdbInvalidPointer30001{30001, SMdbInvalidPointer};
inline constexpr TMdbError EMdbInvalidPointer30002{30002, SMdbInvalidPointer};
inline constexpr TMdbError EMdbInvalidPointer30005{30005, SMdbInvalidPointer};
inline constexpr TMdbError EMdbReallocMemError{30014, SMdbReallocMemError};
inline constexpr TMdbError EMdbGetMemError{30015, SMdbGetMemError};
// SMdbValueIsNull has two codes, 30016 here and 30140 below.
inline constexpr TMdbError EMdbValueIsNull30016{30016, SMdbValueIsNull};
inline constexpr TMdbError EMdbIncompatibleCompare{30044, SMdbIncompatibleCompare};
// SMdbUnknownDataTypeQuoted appears under 30047, 30050 and 30289, each quoting the type text as
// its %s.
inline constexpr TMdbError EMdbUnknownDataTypeQuoted30047{30047, SMdbUnknownDataTypeQuoted};
inline constexpr TMdbError EMdbUnknownDataTypeQuoted30050{30050, SMdbUnknownDataTypeQuoted};
// The cast failures 30051 and 30052 share one text, each taking the two type names.
inline constexpr TMdbError EMdbCannotCast30051{30051, SMdbCannotCast};
inline constexpr TMdbError EMdbCannotCast30052{30052, SMdbCannotCast};
// The %s is the operation written with its operands' types, as described at SMdbOffCalendarResult.
inline constexpr TMdbError EMdbOffCalendarResult{30053, SMdbOffCalendarResult};
inline constexpr TMdbError EMdbCannotCopyData{30054, SMdbCannotCopyData};
// The unsupported-variant text takes two codes, 30113 and 30114.
inline constexpr TMdbError EMdbUnsupportedVariantType30113{30113, SMdbUnsupportedVariantType};
inline constexpr TMdbError EMdbUnsupportedVariantType30114{30114, SMdbUnsupportedVariantType};
inline constexpr TMdbError EMdbCannotInvert{30123, SMdbCannotInvert};
inline constexpr TMdbError EMdbDivisionError{30128, SMdbDivisionError};
inline constexpr TMdbError EMdbAmPmExpected{30129, SMdbAmPmExpected};
inline constexpr TMdbError EMdbMemoryOverrun{30137, SMdbMemoryOverrun};
inline constexpr TMdbError EMdbValueIsNull30140{30140, SMdbValueIsNull};
// Raised for a request of zero bytes, under code 30286.
inline constexpr TMdbError EMdbCannotAllocateZero{30286, SMdbCannotAllocateZero};
inline constexpr TMdbError EMdbUnknownDataTypeQuoted30289{30289, SMdbUnknownDataTypeQuoted};
