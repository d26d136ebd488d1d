// Where the model viewer's camera goes for a model's bounding box.
import { Box3, MathUtils, Vector3 } from "three";

export type Framing = { target: Vector3; near: number; far: number; position: Vector3 };

// The raised front corner the camera looks from, and the room left around the model.
const DIRECTION = new Vector3(0.6, 0.45, 0.9).normalize();
const MARGIN = 1.1;

/**
 * Looks at the box's centre from a raised front corner, far enough that the sphere around the box fits a camera of
 * `fovDegrees` (vertical) and `aspect` (width over height) in both directions, whichever way the model is turned.
 */
export function frameBox(box: Box3, fovDegrees: number, aspect: number): Framing {
    const empty = box.isEmpty();
    const center = empty ? new Vector3() : box.getCenter(new Vector3());
    const diagonal = empty ? 0 : box.getSize(new Vector3()).length();
    const size = diagonal > 0 && Number.isFinite(diagonal) ? diagonal : 1;
    const vertical = MathUtils.degToRad(fovDegrees);
    const horizontal = 2 * Math.atan(Math.tan(vertical / 2) * (aspect > 0 ? aspect : 1));
    const distance = (MARGIN * size) / 2 / Math.sin(Math.min(vertical, horizontal) / 2);
    return {
        target: center,
        near: size / 100,
        far: size * 100,
        position: center.clone().addScaledVector(DIRECTION, distance),
    };
}
