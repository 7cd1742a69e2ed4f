! User routines written in Fortran against the accessors' Fortran twins.

! Behind FUNCTION f(x) ROUTINE fcube.
function fcube(x) bind(C, name="fcube")
  use iso_c_binding
  real(c_double), intent(in) :: x(*)
  real(c_double) :: fcube
  fcube = x(1)**3
end function fcube

! CALL fbump a: y = y + a v(2) + rows + columns of m + g(3), through the
! twins that take their names with the compiler's hidden lengths.
subroutine fbump(x, n) bind(C, name="fbump")
  use iso_c_binding
  real(c_double), intent(in) :: x(*)
  integer(c_int), value :: n
  double precision, external :: zorvangetvarvalue, zorvangetvectorvalue, zorvanexistsvar
  integer, external :: zorvangetmatrixrows, zorvangetmatrixcols, zorvangetvectorsize
  interface
    ! This twin has no trailing underscore, so it is reached by its C name
    ! and given its length explicitly.
    function zorvangetfunctionvalue(name, x, length) bind(C, name="zorvangetfunctionvalue")
      use iso_c_binding
      character(kind=c_char), intent(in) :: name(*)
      real(c_double), intent(in) :: x(*)
      integer(c_size_t), value :: length
      real(c_double) :: zorvangetfunctionvalue
    end function zorvangetfunctionvalue
  end interface
  double precision :: y, three(1)
  three(1) = 3
  if (n /= 1 .or. zorvanexistsvar('y') /= 1.0d0 .or. zorvanexistsvar('nothing') /= 0.0d0) return
  y = zorvangetvarvalue('y') + x(1) * zorvangetvectorvalue('v', 2) + zorvangetmatrixrows('m') &
      + zorvangetmatrixcols('m') + zorvangetfunctionvalue('g', three, 1_c_size_t)
  call zorvansetvarvalue('y', y)
  call zorvansetvectorvalue('v', zorvangetvectorsize('v'), 99.0d0)
  call zorvansetmatrixvalue('m', 2, 3, -1.0d0)
end subroutine fbump

! CALL foutside: an index beyond the vector.
subroutine foutside(x, n) bind(C, name="foutside")
  use iso_c_binding
  real(c_double), intent(in) :: x(*)
  integer(c_int), value :: n
  double precision, external :: zorvangetvectorvalue
  double precision :: y
  y = zorvangetvectorvalue('v', 4)
end subroutine foutside
