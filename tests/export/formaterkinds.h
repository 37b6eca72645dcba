/*
 * Pairs a name, a factory and a sample in each row of kKinds, so a test can walk the table, build
 * each formatter through its factory and feed it that row's sample. A formatter can appear in more
 * than one row when it serves two samples: Face_Image with and without attributes, vehicle with
 * the vehicle and traffic car samples.
 */
#pragma once
// Every formatter class with the full sample records it serves.

#include "exceldataformatercity.h"
#include "exceldataformaterevents.h"
#include "exceldataformaterfaces.h"
#include "exceldataformaterpeople.h"
#include "exceldataformaterregistry.h"
#include "exceldataformaterscenes.h"
#include "exceldataformatervehicles.h"
#include "formaterrecords.h"

namespace exporttest {

struct Kind {
    // Not unique across kKinds, so a test that must tell rows apart cannot go by name alone.
    const char* name;
    // In every row this is MakeExcelDataFormater instantiated for one formatter class.
    Tolvane::ExcelDataFormaterFactory factory;
    // Points at a sample from formaterrecords.h; every row of kKinds sets it.
    const KindSample* sample;
};

// Seventeen rows; a name need not match its class, as CrowdDetection builds
// CExcelDataFormaterForCrowdDensity.
const Kind kKinds[] = {
    {"Face_Attr", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForFaceAttr>,
     &kFaceAttr},
    {"Face_Image", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForFaceImage>,
     &kFaceImageWithAttributes},
    {"Face_Image", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForFaceImage>,
     &kFaceImage},
    {"HumanTrait", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForHumanTrait>,
     &kHumanTrait},
    {"ivs", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForIVS>,
     &kIvs},
    {"Deposit", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForDeposit>,
     &kDeposit},
    {"MixedPlate", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForMixedPlate>,
     &kMixedPlate},
    {"Non-Motor", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForNonMotorVehicle>,
     &kNonMotor},
    {"vehicle", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForVehicle>,
     &kVehicle},
    {"vehicle", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForVehicle>,
     &kTrafficCar},
    {"ViolentThrow", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForViolentThrow>,
     &kViolentThrow},
    {"CrowdDetection", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForCrowdDensity>,
     &kCrowdDensity},
    {"SmartKitchen", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForSmartKitchen>,
     &kSmartKitchen},
    {"IntelliCityMgr", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForIntelliCityMgr>,
     &kCityManagement},
    {"ClassroomBehavior", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForIntelliRoomMgr>,
     &kClassroom},
    {"Operation", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForWorkOperation>,
     &kWorkOperation},
    {"HumanImage", &Tolvane::MakeExcelDataFormater<Tolvane::CExcelDataFormaterForHumanImage>,
     &kHumanImage},
};

}  // namespace exporttest
