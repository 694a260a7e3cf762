// Projection mesh vertex stage: the model's position through the
// model-view-projection matrix; both lenses' texture coordinates and the
// position along lens A's axis go on to the fragment stage.
#version 120

attribute vec3 a_position;
attribute vec2 a_UV;
attribute vec2 b_UV;

uniform mat4 u_modelViewProjectionMatrix;

varying vec2 v_lensA;
varying vec2 v_lensB;
varying float v_axisA;

void main()
{
    v_lensA = a_UV;
    v_lensB = b_UV;
    // On the two-lens sphere x is the cosine of the angle from lens A's axis.
    v_axisA = a_position.x;
    gl_Position = u_modelViewProjectionMatrix * vec4(a_position, 1.0);
}
