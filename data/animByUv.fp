// Tubes that grow out: nothing is drawn beyond the reveal front, and the last kTipSegments
// segments before it fade in. The vertex stage lit the colour (its blue says how far out of
// focus the tube is there, for the blur passes) and put the distance to the front into its
// alpha (0.5 at the front, 1/16 more per segment). What turns away from the eye is the far side
// of a tube, seen only through an open end or the soft tip, and is left out; "hidden" is above
// 0 wherever a corner of the triangle was dropped.
#version 110

varying float facingEye;
varying float hidden;

const float kTipSegments = 6.0;
const float kFarSide = -0.05;

void main()
{
    float ahead = gl_Color.a * 16.0 - 8.0;
    if (ahead < 0.0 || facingEye < kFarSide || hidden > 0.0)
        discard;
    gl_FragColor = vec4(gl_Color.rgb, min(ahead * (1.0 / kTipSegments), 1.0));
}
