#pragma once

// The numeric processor ids shared with kits, screens and self-tests; the processor controller
// publishes the same numbers to the screens (ProcessorController::AvailabeProcessors). Below the
// controller, so a processor can name its own id.
namespace ProcessorIds {

enum Id : int {
    KRilkoProcessor = 257,
    KRuvoVaderUzerirProcessor = 1024,
    KMerelProcessor = 1536,
    KDecaProcessor = 1792,
    KQuaternionProcessor = 2048,
    KCommonProcessor = 2304,
    KMagnetoCalibrationProcessor = 2305,
    KMagnetoCompensationProcessor = 2306,
    KMagnetoMagnitudeProcessor = 2307,
    KAccelerometerEarthReferenced = 2308,
    KMagnetometerEarthReferenced = 2309,
    KEarthReferencedAndCompensated = 2310,
    KCountTags = 2311,
    KDecaSpeed = 2312,
    KSprintsDetection = 2313,
    KGonioMetry = 2314,
    KFootballProcessor = 2560,
    KFootball = 2561,
    KSpeedEst = 2562,
    KFootballUnify = 2563,
    KFootballPasses = 2564,
};

} // namespace ProcessorIds
