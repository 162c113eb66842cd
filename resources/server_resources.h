// The resources of the driver library: the two registration scripts and the
// type library KorvanixLib (texts as platform/registrar.h and
// platform/typelib_text.h read them). The identifiers written here are those
// of resources/identifiers.h.
#pragma once

namespace kvx::resources {

inline constexpr int kAppIdScriptId = 101;
inline constexpr int kClassScriptId = 102;
inline constexpr int kTypeLibId = 1;
inline constexpr int kResourceLanguage = 1033;

// The AppID of the library (REGISTRY 101).
inline constexpr char kAppIdScript[] = R"(HKCR
{
	NoRemove AppID
	{
		'%APPID%' = s 'KorvanixLib'
		'Korvanix.dll'
		{
			val AppID = s '%APPID%'
		}
	}
}
)";

// The class, its ProgIDs and its server (REGISTRY 102).
inline constexpr char kClassScript[] = R"(HKCR
{
	Korvanix.Korvanix.1 = s 'Korvanix Class'
	{
		CLSID = s '{6fd501f0-deb7-46c0-a79f-32fb6ca65db3}'
	}
	Korvanix.Korvanix = s 'Korvanix Class'
	{
		CLSID = s '{6fd501f0-deb7-46c0-a79f-32fb6ca65db3}'
		CurVer = s 'Korvanix.Korvanix.1'
	}
	NoRemove CLSID
	{
		ForceRemove {6fd501f0-deb7-46c0-a79f-32fb6ca65db3} = s 'Korvanix Class'
		{
			val AppID = s '%APPID%'
			ProgID = s 'Korvanix.Korvanix.1'
			VersionIndependentProgID = s 'Korvanix.Korvanix'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
			TypeLib = s '{6a363d29-401f-4829-b93e-8b8627eee4e4}'
		}
	}
}
)";

// The type library (TYPELIB 1). The IVI interfaces come from the IVI
// Foundation's libraries; the class implements its interfaces in the order
// of its interface map.
inline constexpr char kTypeLibrary[] = R"(# KorvanixLib
library KorvanixLib {6A363D29-401F-4829-B93E-8B8627EEE4E4} 1.0 0x409
helpstring "IVI Korvanix 1.0 Type Library"
helpfile "Korvanix.chm"
external IIviDriver {47ED5184-A398-11D4-BA58-000064657374}
external IIviComponentIdentity {47ED5185-A398-11D4-BA58-000064657374}
external IIviDriverIdentity {47ED5186-A398-11D4-BA58-000064657374}
external IIviDriverOperation {47ED5188-A398-11D4-BA58-000064657374}
external IIviDriverUtility {47ED5189-A398-11D4-BA58-000064657374}
external IIviFgen {47ED521A-A398-11D4-BA58-000064657374}
external IIviFgenOutput {47ED521B-A398-11D4-BA58-000064657374}
external IIviFgenStandardWaveform {47ED521C-A398-11D4-BA58-000064657374}
external IIviFgenArbitrary {47ED521D-A398-11D4-BA58-000064657374}
external IIviFgenArbitrarySequence {47ED521E-A398-11D4-BA58-000064657374}
external IIviFgenArbitraryWaveform {47ED521F-A398-11D4-BA58-000064657374}
external IIviFgenTrigger {47ED5220-A398-11D4-BA58-000064657374}
external IIviFgenAM {47ED5221-A398-11D4-BA58-000064657374}
external IIviFgenFM {47ED5222-A398-11D4-BA58-000064657374}
enum KorvanixErrorCodesEnum {016E2E08-F5E7-4346-899D-E16C18D8D4A0}
member E_KORVANIX_IO_GENERAL 0x80044214
member E_KORVANIX_IO_TIMEOUT 0x80044215
member E_KORVANIX_MODEL_NOT_SUPPORTED 0x80044216
member E_KORVANIX_PERSONALITY_NOT_ACTIVE 0x80044211
member E_KORVANIX_PERSONALITY_NOT_INSTALLED 0x80044212
interface IKorvanix {11BA2C81-615E-4893-943E-7DF2D5049EAB} : IIviDriver
flags oleautomation
helpstring "IKorvanix interface."
member Output 1
helpstring "Pointer to the IKorvanixChannel interface."
interface IKorvanixChannel {FBABFF7A-20CD-45C0-84A6-7CA591AD914F}
flags oleautomation
member Count 1
helpstring "Returns the number of Channels."
member Name 2
helpstring "Returns the Channel name for a given index."
coclass Korvanix {6FD501F0-DEB7-46C0-A79F-32FB6CA65DB3}
flags cancreate
implements IKorvanix default
implements IIviDriver
implements IIviDriverOperation
implements IIviDriverIdentity
implements IIviComponentIdentity
implements IIviDriverUtility
implements IKorvanixChannel
implements IIviFgenOutput
implements IIviFgenTrigger
implements IIviFgenStandardWaveform
implements IIviFgenArbitrary
implements IIviFgenArbitrarySequence
implements IIviFgenArbitraryWaveform
implements IIviFgenAM
implements IIviFgenFM
implements IIviFgen
)";

}  // namespace kvx::resources
