// binary-trees in Rust with Rc (--cfg rc) or Box, standard library only.
#[cfg(rc)]
type Ptr = std::rc::Rc<Node>;
#[cfg(not(rc))]
type Ptr = Box<Node>;

struct Node {
    left: Option<Ptr>,
    right: Option<Ptr>,
}

const MODULUS: i64 = 1_000_000_007;

fn bottom_up(depth: i32) -> Ptr {
    if depth > 0 {
        Ptr::new(Node { left: Some(bottom_up(depth - 1)), right: Some(bottom_up(depth - 1)) })
    } else {
        Ptr::new(Node { left: None, right: None })
    }
}

fn check(t: &Node) -> i32 {
    match (&t.left, &t.right) {
        (Some(l), Some(r)) => 1 + check(l) + check(r),
        _ => 1,
    }
}

fn mix(sum: i64, x: i64) -> i64 {
    (sum * 31 + x) % MODULUS
}

fn main() {
    let min_depth = 4;
    let n: i32 = std::env::args().nth(1).map(|a| a.parse().unwrap()).unwrap_or(18);
    let max_depth = if n > min_depth + 2 { n } else { min_depth + 2 };
    let mut sum: i64 = 0;
    {
        let t = bottom_up(max_depth + 1);
        sum = mix(sum, (max_depth + 1) as i64);
        sum = mix(sum, check(&t) as i64);
    }
    let long_lived = bottom_up(max_depth);
    let mut depth = min_depth;
    while depth <= max_depth {
        let iterations = 1i32 << (max_depth - depth + min_depth);
        let mut total: i64 = 0;
        for _ in 0..iterations {
            total += check(&bottom_up(depth)) as i64;
        }
        sum = mix(sum, iterations as i64);
        sum = mix(sum, depth as i64);
        sum = mix(sum, total % MODULUS);
        depth += 2;
    }
    sum = mix(sum, max_depth as i64);
    sum = mix(sum, check(&long_lived) as i64);
    drop(long_lived);
    println!("{}", sum);
}
