#pragma once

// The face geometry the board's page draws as SVG: for each face of the catalogue its size, hole
// diameter and the rings it shows (ring faces and archery faces), or a plain sheet for the faces
// scored by shapes. Millimetres, centre at the origin.

#include <string>

namespace quorvalix::board {

// {"faces":[{"tag":"AR10","name":..,"nameRu":..,"kind":"rings"|"archery"|"sheet","width":..,
//  "height":..,"caliber":..,"black":..,"firstRing":n,"rings":[diameter of ring n, n+1, .. 10]}]}
// Reads the face catalogue: call it on the thread that owns the faces (the board's owner).
std::string BoardFacesDocument();

}  // namespace quorvalix::board
