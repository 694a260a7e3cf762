// Projection mesh fragment stage. One-lens, flat and equirectangular media
// take the picture at texture set A. Two-lens media take lens A up to 78
// degrees from its axis and lens B beyond 102 degrees; in the band between,
// where both lenses' coordinates are written, the two are mixed linearly
// across the band so that the seam does not show as an edge.
#version 120

uniform sampler2D SamplerV;
uniform float isDoubleFishEye;

varying vec2 v_lensA;
varying vec2 v_lensB;
varying float v_axisA;

// cos(78 degrees): the band's edge on each side of the equator.
const float kBandEdge = 0.2079117;

void main()
{
    vec4 a = texture2D(SamplerV, v_lensA);
    if (isDoubleFishEye < 0.5) {
        gl_FragColor = a;
        return;
    }
    vec4 b = texture2D(SamplerV, v_lensB);
    float weightA = clamp((v_axisA + kBandEdge) / (2.0 * kBandEdge), 0.0, 1.0);
    gl_FragColor = mix(b, a, weightA);
}
